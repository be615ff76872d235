-- Workload 3 on kobsrv-host: reads of the largest allowed length that walk the
-- item from offset 0 to its end, then start again.
package.path = os.getenv("KOB_BENCH_LUA") .. "/?.lua;" .. package.path
local report = require("report")
local requests = {}
local count = tonumber(report.body("read.count"))
for i = 0, count - 1 do
  requests[i + 1] = wrk.format("POST", nil, {["Content-Type"] = "application/octet-stream"},
                               report.body("read-" .. i .. ".body"))
end
local next = 0

function request()
  next = next % count + 1
  return requests[next]
end
