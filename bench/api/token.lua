-- wrk: every request carries the caller's bare token in Authorization.
--   wrk ... -s bench/api/token.lua URL -- TOKEN
function init(args)
  wrk.headers["Authorization"] = args[1]
end
