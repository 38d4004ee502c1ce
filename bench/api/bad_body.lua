-- wrk: a chat upload whose body fails binding (a text where a number belongs): the token gate
-- and the JSON reader run, no statement does, and the answer is a short 400 envelope. With the
-- 404 path, it is the floor that the overhead of a route is measured above.
--   wrk ... -s bench/api/bad_body.lua URL -- TOKEN
function init(args)
  wrk.method = "POST"
  wrk.headers["Authorization"] = args[1]
  wrk.headers["Content-Type"] = "application/json"
  wrk.body = '{"role_id":"one","direction":1,"message":"今天过得怎么样？"}'
end
