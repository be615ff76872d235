-- Shared by the load scripts: reads the request bodies that kob-bench-prepare
-- wrote, counts replies that fail a check, and prints one RESULT line that
-- bench/run reads.
local report = {}
local threads = {}

function report.body(name)
  local path = os.getenv("KOB_BENCH_BODIES") .. "/" .. name
  local file = assert(io.open(path, "rb"), "cannot open " .. path)
  local bytes = file:read("*a")
  file:close()
  return bytes
end

-- The exchange header's offsets and the open reply's kind, as
-- Server/ExchangeMessage.h names them.
report.kRequestHandleOffset = 12
report.kReplyKindOffset = 4
report.kReplyResultOffset = 8
report.kReplyHandleOffset = 12
report.kReplyHeaderSize = 20
report.kFieldSize = 4
report.EXCHANGE_OPEN_REPLY = 2

-- 32-bit little-endian field at a 0-based offset of a string.
function report.field32(text, offset)
  local a, b, c, d = text:byte(offset + 1, offset + 4)
  return a + b * 256 + c * 65536 + d * 16777216
end

-- A request function that sends POSTs of `bodies` in turn, each thread
-- starting at another place, so that concurrent requests of a run seldom
-- name the same handle. Formatted at the first use, once wrk knows the Host.
function report.rotation(bodies)
  local requests = {}
  local next
  return function()
    if #requests == 0 then
      for i = 1, #bodies do
        requests[i] = wrk.format("POST", nil, {["Content-Type"] = "application/octet-stream"}, bodies[i])
      end
      local threads = tonumber(os.getenv("KOB_BENCH_WRK_THREADS")) or 1
      next = math.floor((tonumber(thread_index) or 0) * #bodies / threads)
    end
    next = next % #bodies + 1
    return requests[next]
  end
end

function setup(thread)
  -- 0, 1, ...: lets a script start each thread at another place in its bodies.
  thread:set("thread_index", #threads)
  table.insert(threads, thread)
end

function done(summary, latency, requests)
  local bad = 0
  for _, thread in ipairs(threads) do
    bad = bad + (tonumber(thread:get("bad")) or 0)
  end
  local e = summary.errors
  io.write(string.format(
    "RESULT requests=%d duration_us=%d bytes=%d p50_us=%d p99_us=%d errors=%d bad=%d\n",
    summary.requests, summary.duration, summary.bytes,
    latency:percentile(50), latency:percentile(99),
    e.connect + e.read + e.write + e.timeout + e.status, bad))
end

return report
