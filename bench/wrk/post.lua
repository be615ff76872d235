-- Workload 6: the same POST body, from KOB_BENCH_BODY, over and over (one
-- handle shared by every connection).
package.path = os.getenv("KOB_BENCH_LUA") .. "/?.lua;" .. package.path
local report = require("report")
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/octet-stream"
wrk.body = report.body(os.getenv("KOB_BENCH_BODY"))
