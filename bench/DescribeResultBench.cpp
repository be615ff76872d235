// DescribeResult for codes of each kind: a named code of a known facility, a
// known facility without the code, and a facility without a table.
#include <benchmark/benchmark.h>

#include "errlog/DescribeResult.h"
#include "platform/HResult.h"

namespace {

void Describe(benchmark::State& state) {
  const HRESULT result = MakeHResult(static_cast<std::uint32_t>(state.range(0)));
  char out[256];
  for (auto _ : state) {
    DescribeResult(result, sizeof out, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(Describe)
    ->Name("DescribeResult")
    ->Arg(0x80030002)   // STG_E_FILENOTFOUND
    ->Arg(0x8007000E)   // E_OUTOFMEMORY
    ->Arg(0x800A0015)   // SRV_E_VERSION_MISMATCH
    ->Arg(0x8003FFFF)   // a storage code without a row
    ->Arg(0x807F0001);  // a facility without a table

}  // namespace
