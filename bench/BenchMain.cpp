// The micro-benchmarks share the module's one pool, made here as the extension
// would make it at module start, and held for the whole run.
#include <benchmark/benchmark.h>

#include "service/BlockPoolMalloc.h"

int main(int argc, char** argv) {
  if (AcquireSharedPool() == nullptr) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ReleaseSharedPool();
  return 0;
}
