-- Workload 6 (and nginx's side of 2): the same POST body, from
-- KOB_BENCH_BODY, over and over.
package.path = os.getenv("KOB_BENCH_LUA") .. "/?.lua;" .. package.path
local report = require("report")
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/octet-stream"
wrk.body = report.body(os.getenv("KOB_BENCH_BODY"))
