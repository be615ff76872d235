-- Workload 2: echoes that rotate over KOB_BENCH_HANDLES open handles, one
-- request body per handle (echo-N.body), so that no handle's transceiver is
-- what the connections wait on. Each wrk thread starts at another handle.
package.path = os.getenv("KOB_BENCH_LUA") .. "/?.lua;" .. package.path
local report = require("report")
local count = tonumber(os.getenv("KOB_BENCH_HANDLES"))
local available = tonumber(report.body("echo.count"))
assert(count and count >= 1 and count <= available,
       "KOB_BENCH_HANDLES must be 1 to " .. available)
local bodies = {}
for i = 0, count - 1 do bodies[i + 1] = report.body("echo-" .. i .. ".body") end
request = report.rotation(bodies)

-- Both servers answer each echo with 64 bytes; anything else (a handle the
-- host does not know, say) counts as bad.
bad = 0
function response(status, headers, body)
  if status ~= 200 or #body ~= 64 then bad = bad + 1 end
end
