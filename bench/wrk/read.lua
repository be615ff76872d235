-- Workloads 3 and 5 on kobsrv-host: reads of the largest allowed length that
-- walk the item from offset 0 to its end, then start again, on one open handle
-- per connection in turn (kob-bench-prepare writes them handle by handle).
-- Each wrk thread starts at another handle.
package.path = os.getenv("KOB_BENCH_LUA") .. "/?.lua;" .. package.path
local report = require("report")
local count = tonumber(report.body("read.count"))
local bodies = {}
for i = 0, count - 1 do bodies[i + 1] = report.body("read-" .. i .. ".body") end
local requests = {}  -- formatted at the first use, once wrk knows the Host
local next

function request()
  if #requests == 0 then
    for i = 1, count do
      requests[i] = wrk.format("POST", nil, {["Content-Type"] = "application/octet-stream"}, bodies[i])
    end
    local threads = tonumber(os.getenv("KOB_BENCH_WRK_THREADS")) or 1
    next = math.floor((tonumber(thread_index) or 0) * count / threads)
  end
  next = next % count + 1
  return requests[next]
end
