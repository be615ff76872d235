// A 40,000-byte response written in 1,000-byte pieces, then taken over and given
// back as the request driver does: pooled stream against the heap stream.
#include <string>

#include <benchmark/benchmark.h>

#include "framework/ResponseStream.h"
#include "service/PooledResponseStream.h"

namespace {

constexpr DWORD kPiece = 1000;
constexpr DWORD kResponse = 40000;

class CHeapStream : public CResponseStream {
 public:
  CHeapStream() : CResponseStream(CPooledResponseStream::kGrowBy) {}
};

template <class Stream>
void WriteResponse(benchmark::State& state) {
  const std::string piece(kPiece, 'x');
  for (auto _ : state) {
    Stream stream;
    for (DWORD written = 0; written < kResponse; written += kPiece) stream.Write(piece.data(), kPiece);
    BYTE* body = stream.Detach();
    benchmark::DoNotOptimize(body);
    stream.FreeBuffer(body);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kResponse);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(WriteResponse<CHeapStream>)->Name("Response40000/heap");
BENCHMARK(WriteResponse<CPooledResponseStream>)->Name("Response40000/pool");
BENCHMARK(WriteResponse<CHeapStream>)->Name("Response40000/heap")->Threads(8)->UseRealTime();
BENCHMARK(WriteResponse<CPooledResponseStream>)->Name("Response40000/pool")->Threads(8)->UseRealTime();

}  // namespace
