-- Workload 4: open + close cycles. Each open reply's handle goes on a queue;
-- the next request closes the oldest queued handle, else opens again. With
-- KOB_BENCH_CHECK=1 every reply is checked (kobsrv-host); the stand-in server
-- answers fixed bytes, whose handle field is echoed back all the same.
package.path = os.getenv("KOB_BENCH_LUA") .. "/?.lua;" .. package.path
local report = require("report")
local headers = {["Content-Type"] = "application/octet-stream"}
local openPath = os.getenv("KOB_BENCH_OPEN_PATH")
local closePath = os.getenv("KOB_BENCH_CLOSE_PATH")
local check = os.getenv("KOB_BENCH_CHECK") == "1"
local openBody = report.body("open.body")
local openRequest  -- formatted at the first request, once wrk knows the Host
local closeBody = report.body("close.body")
local queue, first, last = {}, 1, 0
bad = 0

function request()
  if first <= last then
    local handle = queue[first]
    queue[first] = nil
    first = first + 1
    local at = report.kRequestHandleOffset
    local body = closeBody:sub(1, at) .. handle .. closeBody:sub(at + report.kFieldSize + 1)
    return wrk.format("POST", closePath, headers, body)
  end
  openRequest = openRequest or wrk.format("POST", openPath, headers, openBody)
  return openRequest
end

function response(status, headers, body)
  if status ~= 200 then
    bad = bad + 1
  elseif #body >= report.kReplyHeaderSize then
    -- An open reply: its kind, result 0 and a handle other than 0.
    if check and (report.field32(body, report.kReplyKindOffset) ~= report.EXCHANGE_OPEN_REPLY or
                  report.field32(body, report.kReplyResultOffset) ~= 0 or
                  report.field32(body, report.kReplyHandleOffset) == 0) then
      bad = bad + 1
    else
      last = last + 1
      queue[last] = body:sub(report.kReplyHandleOffset + 1, report.kReplyHandleOffset + report.kFieldSize)
    end
  elseif #body ~= 0 then
    bad = bad + 1  -- a close is answered with an empty body
  end
end
