-- wrk: POST /api/users/wx/login, walking the login codes of USERS existing users so that
-- overlapping requests are different users; each wrk thread starts at its own offset.
--   wrk ... -s bench/api/login.lua URL -- CODE_PREFIX USERS
local threads_set_up = 0

function setup(thread)
  thread:set("thread_index", threads_set_up)
  threads_set_up = threads_set_up + 1
end

function init(args)
  code_prefix = args[1]
  users = tonumber(args[2])
  sequence = thread_index * 7919
end

function request()
  sequence = sequence + 1
  local body = string.format('{"code":"%s%d"}', code_prefix, sequence % users)
  return wrk.format("POST", nil, { ["Content-Type"] = "application/json" }, body)
end
