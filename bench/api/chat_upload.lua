-- wrk: chat uploads (POST /api/chat_records/) of one message to one role, as the mini-program
-- sends them after each exchange with a role.
--   wrk ... -s bench/api/chat_upload.lua URL -- TOKEN ROLE_ID
function init(args)
  wrk.method = "POST"
  wrk.headers["Authorization"] = args[1]
  wrk.headers["Content-Type"] = "application/json"
  wrk.body = string.format(
    '{"role_id":%d,"direction":1,"message":"今天过得怎么样？我们去海边散步吧，听说日落很美。"}',
    tonumber(args[2]))
end
