/*
 * Runs the pool from eight threads at once and judges it by what is left afterwards. In the first
 * test each thread allocates, resizes and frees stamped blocks and notes faults in a vector of its
 * own; once the threads have joined, the pool's lists and the heap's live count are checked
 * against each other. The second test drives the pool through response streams, which find it
 * through the global sharedPool, so that pointer is set before the threads start and cleared after
 * they end.
 */
#include "service/BlockPoolMalloc.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/PooledResponseStream.h"
#include "tests/service/CountingHeap.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 2000;
constexpr int kHeldPerThread = 4;

// Each thread stamps its blocks with its own byte and checks the stamp before
// giving a block up, so a block handed to two threads at once shows.
void Churn(CBlockPoolMalloc* pool, int thread, std::vector<int>* faults) {
  const BYTE stamp = static_cast<BYTE>(thread + 1);
  std::minstd_rand random(thread);
  std::vector<void*> held;
  auto intact = [&](void* p, ULONG cb) {
    const auto* bytes = static_cast<const BYTE*>(p);
    return bytes[0] == stamp && bytes[cb - 1] == stamp;
  };
  std::vector<ULONG> sizes;
  for (int round = 0; round < kRounds; ++round) {
    // Sizes run from 1 byte to exactly three steps. Room is strictly larger than the request, so
    // the top size takes a fourth step.
    const ULONG cb = 1 + random() % (3 * CBlockPoolMalloc::kRoomStep);
    if (held.size() < kHeldPerThread && random() % 2 == 0) {
      void* p = pool->Alloc(cb);
      std::memset(p, stamp, cb);
      held.push_back(p);
      sizes.push_back(cb);
    } else if (!held.empty()) {
      const std::size_t i = random() % held.size();
      if (!intact(held[i], sizes[i]) || pool->DidAlloc(held[i]) != 1 || pool->GetSize(held[i]) <= sizes[i]) {
        faults->push_back(round);
      }
      if (random() % 2 == 0) {
        void* p = pool->Realloc(held[i], cb);
        // The stamp is sure only in the bytes both sizes cover: growing 10 to 40000 checks bytes 0
        // and 9. sizes[i] must still be the old size here.
        const ULONG kept = std::min(cb, sizes[i]);
        if (!intact(p, kept)) faults->push_back(round);
        std::memset(p, stamp, cb);
        held[i] = p;
        sizes[i] = cb;
      } else {
        pool->Free(held[i]);
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
        sizes.erase(sizes.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  for (void* p : held) pool->Free(p);
}

TEST(BlockPoolConcurrencyTest, ManyThreadsLeaveConsistentLists) {
  // Outlives the inner scope, where dropping the last reference destroys the pool and sends its
  // free blocks back; the count after the scope relies on that.
  CCountingHeap heap;
  {
    CPoolReference pool(new CBlockPoolMalloc(heap));
    std::vector<std::vector<int>> faults(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(Churn, pool.get(), t, &faults[t]);
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(faults[t].empty()) << "thread " << t;

    const auto view = pool->Snapshot();
    EXPECT_TRUE(view.inUseList.empty());
    ASSERT_LE(view.freeList.size(), std::size_t{CBlockPoolMalloc::kMaxFreeBlocks});
    for (std::size_t i = 1; i < view.freeList.size(); ++i) {
      EXPECT_GE(view.freeList[i - 1].blockSize, view.freeList[i].blockSize) << i;
    }
    EXPECT_EQ(heap.liveCount(), view.freeList.size()) << "every other block went back to the heap";
    // The in-use list still appends and unlinks correctly after the churn.
    void* a = pool->Alloc(10);
    void* b = pool->Alloc(10);
    pool->Free(a);
    EXPECT_EQ(Rooms(pool->Snapshot().inUseList), std::vector<void*>{b});
    pool->Free(b);
  }
  EXPECT_EQ(heap.liveCount(), 0u);
}

// Streams on many threads meet in the shared pool: their buffers and their
// references on it.
TEST(BlockPoolConcurrencyTest, StreamsOnManyThreadsShareThePool) {
  CCountingHeap heap;
  sharedPool = new CBlockPoolMalloc(heap);
  // The test's own reference keeps the pool alive at moments when no stream exists.
  sharedPool->AddRef();
  std::vector<std::thread> threads;
  std::vector<int> bad(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &bad] {
      const std::string piece(1000, static_cast<char>('A' + t));
      for (int request = 0; request < 200; ++request) {
        CPooledResponseStream stream;
        // Bodies grow from 1000 to 40000 bytes and start over every 40 requests, so from 33 pieces
        // on, one step of room is too small.
        for (int i = 0; i < 1 + request % 40; ++i) stream.Write(piece.data(), 1000);
        const DWORD length = stream.length();
        BYTE* body = stream.Detach();
        if (body[0] != piece[0] || body[length - 1] != piece[0] || body[length] != 0) ++bad[t];
        stream.FreeBuffer(body);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
  EXPECT_TRUE(sharedPool->Snapshot().inUseList.empty());
  EXPECT_EQ(sharedPool->Release(), 0u) << "every stream gave back its reference";
  sharedPool = nullptr;
  EXPECT_EQ(heap.liveCount(), 0u);
}

}  // namespace
