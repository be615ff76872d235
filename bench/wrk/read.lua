-- Workloads 3 and 5 on kobsrv-host: reads of the largest allowed length that
-- walk the item from offset 0 to its end, then start again, on one open handle
-- per connection in turn (kob-bench-prepare writes them handle by handle).
-- Each wrk thread starts at another handle.
package.path = os.getenv("KOB_BENCH_LUA") .. "/?.lua;" .. package.path
local report = require("report")
local count = tonumber(report.body("read.count"))
local bodies = {}
for i = 0, count - 1 do bodies[i + 1] = report.body("read-" .. i .. ".body") end
request = report.rotation(bodies)
