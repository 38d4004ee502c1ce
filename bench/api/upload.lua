-- wrk: every request uploads the same file as the part "file" of a multipart form, with the
-- caller's bare token in Authorization.
--   wrk ... -s bench/api/upload.lua URL -- TOKEN FILE
function init(args)
  local file = assert(io.open(args[2], "rb"))
  local content = file:read("*a")
  file:close()
  local boundary = "vantro-bench-boundary-5d0c9a"
  wrk.method = "POST"
  wrk.headers["Authorization"] = args[1]
  wrk.headers["Content-Type"] = "multipart/form-data; boundary=" .. boundary
  wrk.body = "--" .. boundary .. "\r\n" ..
      "Content-Disposition: form-data; name=\"file\"; filename=\"bench.png\"\r\n" ..
      "Content-Type: image/png\r\n\r\n" .. content .. "\r\n--" .. boundary .. "--\r\n"
end
