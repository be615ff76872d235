// The request path without sockets, per request: the whole driver (body read,
// trimming, dispatch, the handler, sending), the dispatch alone, and the
// ReceiveData relay alone, with the native plug-in's transceiver loaded in
// this process. Each benchmark reports how many pool blocks in use it left
// behind (blocksInUseGrowth), which must be 0.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/BenchRequest.h"
#include "client/ExchangeClient.h"
#include "framework/RequestContext.h"
#include "platform/Environment.h"
#include "service/BlockPoolMalloc.h"
#include "service/KOBSrvExtension.h"

namespace {

constexpr std::size_t kEchoBytes = 44;  // a 65-byte request, a 64-byte reply
constexpr std::size_t kItemBytes = 1 << 20;

// An item root of its own in /tmp, with a 1 MiB item, removed at exit.
class CBenchItems {
 public:
  CBenchItems() {
    char pattern[] = "/tmp/kobsrv-micro.XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    folder_ = pattern;
    std::ofstream(folder_ + "/" + kItem, std::ios::binary) << std::string(kItemBytes, 'd');
    SetEnvironmentVariableA("KOBSRV_ITEM_ROOT", folder_.c_str());
  }
  ~CBenchItems() {
    std::remove((folder_ + "/" + kItem).c_str());
    rmdir(folder_.c_str());
  }
  CBenchItems(const CBenchItems&) = delete;
  CBenchItems& operator=(const CBenchItems&) = delete;

  static constexpr const char* kItem = "item.bin";

 private:
  std::string folder_;
};

// The extension and its plug-ins, made at the first benchmark that needs them
// and kept for the run, as a host keeps a loaded module.
CKOBSrvExtension& Extension() {
  static CBenchItems items;
  static CKOBSrvExtension extension;
  return extension;
}

std::size_t BlocksInUse() { return sharedPool->Snapshot().inUseList.size(); }

// The reply bytes of one POST to "ReceiveData" through the whole driver.
std::string Exchange(CBenchRequest& request, const std::string& body) {
  request.SetBody(body);
  Extension().HttpExtensionProc(request.Reset());
  return request.written().size() >= 2 ? request.written().substr(2) : std::string();
}

TransceiverHandle OpenItem(CBenchRequest& request) {
  const std::string reply = Exchange(request, BuildOpenRequest(CBenchItems::kItem));
  return reply.size() >= kReplyHeaderSize ? ReadField32(reply.data(), kReplyHandleOffset) : 0;
}

// Every thread of a benchmark opens its own handle, and closes it at the end.
class CHandle {
 public:
  explicit CHandle(benchmark::State& state) : handle_(OpenItem(request_)) {
    if (handle_ == 0) state.SkipWithError("the item does not open");
  }
  ~CHandle() {
    if (handle_ != 0) Exchange(request_, BuildCloseRequest(handle_));
  }
  CHandle(const CHandle&) = delete;
  CHandle& operator=(const CHandle&) = delete;

  TransceiverHandle get() const { return handle_; }

 private:
  CBenchRequest request_{"POST", "ReceiveData"};
  TransceiverHandle handle_;
};

void ReportGrowth(benchmark::State& state, std::size_t before) {
  if (state.thread_index() == 0) {
    state.counters["blocksInUseGrowth"] = static_cast<double>(BlocksInUse()) - static_cast<double>(before);
  }
  state.SetItemsProcessed(state.iterations());
}

void DefaultPage(benchmark::State& state) {
  CBenchRequest request("GET", "");
  Extension();
  const std::size_t before = BlocksInUse();
  for (auto _ : state) {
    Extension().HttpExtensionProc(request.Reset());
    benchmark::DoNotOptimize(request.written().data());
  }
  ReportGrowth(state, before);
}

// One relayed request through the whole driver; `body` builds it for a handle.
template <class Build>
void DriverRelay(benchmark::State& state, Build build) {
  Extension();
  CHandle handle(state);
  CBenchRequest request("POST", "ReceiveData", build(handle.get()));
  const std::size_t before = BlocksInUse();
  for (auto _ : state) {
    Extension().HttpExtensionProc(request.Reset());
    benchmark::DoNotOptimize(request.written().data());
  }
  if (request.written().size() <= 2 + kReplyHeaderSize) state.SkipWithError("no reply");
  ReportGrowth(state, before);
}

void DriverEcho(benchmark::State& state) {
  DriverRelay(state, [](TransceiverHandle h) { return BuildEchoRequest(h, std::string(kEchoBytes, 'e')); });
}

void DriverRead(benchmark::State& state) {
  DriverRelay(state, [](TransceiverHandle h) { return BuildReadRequest(h, 0, kMaxReadLength); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kMaxReadLength);
}

void DriverOpenClose(benchmark::State& state) {
  CBenchRequest request("POST", "ReceiveData");
  const std::string open = BuildOpenRequest(CBenchItems::kItem);
  std::string close = BuildCloseRequest(0);
  Extension();
  const std::size_t before = BlocksInUse();
  for (auto _ : state) {
    const std::string reply = Exchange(request, open);
    if (reply.size() < kReplyHeaderSize) {
      state.SkipWithError("the item does not open");
      break;
    }
    WriteField32(close.data(), kRequestHandleOffset, ReadField32(reply.data(), kReplyHandleOffset));
    Exchange(request, close);
  }
  ReportGrowth(state, before);
}

// The dispatch alone: command look-up, argument conversion and the handler,
// without the driver's body read and sending.
void DispatchEcho(benchmark::State& state) {
  Extension();
  CHandle handle(state);
  const std::string body = BuildEchoRequest(handle.get(), std::string(kEchoBytes, 'e'));
  std::string text = body;
  char query[] = "ReceiveData";
  CBenchRequest request("POST", "ReceiveData", body);
  const std::size_t before = BlocksInUse();
  for (auto _ : state) {
    CRequestContext ctx(request.Reset());
    ctx.dataLength = static_cast<DWORD>(body.size());
    text.assign(body);
    benchmark::DoNotOptimize(Extension().DispatchCommand(&ctx, text.data(), query));
  }
  ReportGrowth(state, before);
}

// ReceiveData alone, into a pooled stream made per request as the dispatch makes it.
void ReceiveDataEcho(benchmark::State& state) {
  Extension();
  CHandle handle(state);
  std::string body = BuildEchoRequest(handle.get(), std::string(kEchoBytes, 'e'));
  CBenchRequest request("POST", "ReceiveData", body);
  const std::size_t before = BlocksInUse();
  for (auto _ : state) {
    CRequestContext ctx(request.Reset());
    ctx.stream = Extension().CreateResponseStream();
    Extension().ReceiveData(&ctx, body.data(), static_cast<DWORD>(body.size()));
    benchmark::DoNotOptimize(ctx.stream);
  }
  ReportGrowth(state, before);
}

BENCHMARK(DefaultPage)->Name("Driver/DefaultPage")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(DriverEcho)->Name("Driver/Echo64")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(DriverRead)->Name("Driver/ReadLargest")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(DriverOpenClose)->Name("Driver/OpenClose")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(DispatchEcho)->Name("Dispatch/Echo64");
BENCHMARK(ReceiveDataEcho)->Name("ReceiveData/Echo64");

}  // namespace
