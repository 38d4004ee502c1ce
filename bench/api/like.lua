-- wrk: likes and unlikes in turn (POST, then DELETE, /api/post/ID/like), walking POSTS post
-- ids from FIRST so that overlapping requests are mostly different posts; each wrk thread
-- starts at its own offset.
--   wrk ... -s bench/api/like.lua URL -- TOKEN FIRST POSTS
local threads_set_up = 0

function setup(thread)
  thread:set("thread_index", threads_set_up)
  threads_set_up = threads_set_up + 1
end

function init(args)
  wrk.headers["Authorization"] = args[1]
  first = tonumber(args[2])
  posts = tonumber(args[3])
  sequence = thread_index * 7919
end

function request()
  sequence = sequence + 1
  local post = first + (math.floor(sequence / 2) % posts)
  local method = sequence % 2 == 0 and "POST" or "DELETE"
  return wrk.format(method, string.format("/api/post/%d/like", post))
end
