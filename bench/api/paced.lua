-- wrk: a case's own script (WRK_SCRIPT) with every connection pausing WRK_PACE_MS between its
-- requests, for a fixed offered load below capacity: about connections / pause per second,
-- less what the answers themselves take.
--   WRK_SCRIPT=bench/api/token.lua WRK_PACE_MS=15 wrk ... -s bench/api/paced.lua URL -- TOKEN
dofile(os.getenv("WRK_SCRIPT"))
local pause = tonumber(os.getenv("WRK_PACE_MS"))

function delay()
  return pause
end
