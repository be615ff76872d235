-- Workload 1: GET of the URL wrk is given (the default page).
package.path = os.getenv("KOB_BENCH_LUA") .. "/?.lua;" .. package.path
require("report")
