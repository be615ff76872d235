// One Alloc and one Free of the same size, on the warm shared pool against the
// general heap, on one thread and on eight contending threads.
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "service/BlockPoolMalloc.h"

namespace {

// Through the interface, as transceivers call it.
IMalloc* Pool() { return sharedPool; }

void AllocFreePool(benchmark::State& state) {
  const auto size = static_cast<ULONG>(state.range(0));
  IMalloc* pool = Pool();
  pool->Free(pool->Alloc(size));  // warm: the block waits on the free list
  for (auto _ : state) {
    void* p = pool->Alloc(size);
    benchmark::DoNotOptimize(p);
    pool->Free(p);
  }
  state.SetItemsProcessed(state.iterations());
}

void AllocFreeHeap(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  std::free(std::malloc(size));
  for (auto _ : state) {
    void* p = std::malloc(size);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
  state.SetItemsProcessed(state.iterations());
}

// The pool's lock with nothing inside: the most that any one-lock pool can do.
void LockAlone(benchmark::State& state) {
  static CPoolLock lock;
  for (auto _ : state) {
    lock.Enter();
    benchmark::ClobberMemory();
    lock.Leave();
  }
  state.SetItemsProcessed(state.iterations());
}

void Sizes(benchmark::internal::Benchmark* bench) {
  for (int size : {10, 4 << 10, 32 << 10, 64 << 10}) bench->Arg(size);
}

BENCHMARK(AllocFreeHeap)->Name("AllocFree/heap")->Apply(Sizes);
BENCHMARK(AllocFreePool)->Name("AllocFree/pool")->Apply(Sizes);
BENCHMARK(AllocFreeHeap)->Name("AllocFree/heap")->Apply(Sizes)->Threads(8)->UseRealTime();
BENCHMARK(AllocFreePool)->Name("AllocFree/pool")->Apply(Sizes)->Threads(8)->UseRealTime();
BENCHMARK(LockAlone)->Name("PoolLock/enter+leave")->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
