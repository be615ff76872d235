/*
 * Pins down the pool's sizing, reuse, trimming and reference counting one rule at a time, then
 * checks the process heap by itself. The pool tests put a counting heap under the pool and compare
 * three views: the sizes asked of the heap, the rooms it got back and the pool's own two lists.
 * Table rows that depend on a fresh start build their own heap and pool. The interleaving test
 * needs no second thread, because a hook inside the heap call frees a block at the exact moment
 * wanted.
 */
#include "service/BlockPoolMalloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/service/CountingHeap.h"

namespace {

constexpr ULONG H = CBlockPoolMalloc::kHeaderSize;
constexpr ULONG kStep = CBlockPoolMalloc::kRoomStep;
// GetSize's answer for null and for pointers that are not the start of a block in use.
constexpr ULONG kUnknownSize = 0xFFFFFFFFu;

class BlockPoolMallocTest : public ::testing::Test {
 protected:
  // Allocates a block of exactly `room` bytes of room (a multiple of the step).
  void* AllocRoom(ULONG room) { return pool->Alloc(room - 1); }
  std::vector<void*> FreeRooms() const { return Rooms(pool->Snapshot().freeList); }
  std::vector<void*> InUseRooms() const { return Rooms(pool->Snapshot().inUseList); }

  // Declared before the pool so that it is destroyed after it: the last Release hands the blocks
  // back, and only then does the heap's destructor check that nothing is still out.
  CCountingHeap heap;
  CPoolReference pool{new CBlockPoolMalloc(heap)};
};

// Room is the next multiple of the step strictly above the request, so 0 bytes still gets one step
// and exactly one step gets two. The heap is asked for that room plus the header.
TEST_F(BlockPoolMallocTest, NewBlockSizes) {
  const struct {
    ULONG cb;
    ULONG blockSize;
  } cases[] = {
      {0, kStep + H},         {10, kStep + H},        {kStep - 1, kStep + H},
      {kStep, 2 * kStep + H}, {65535, 2 * kStep + H}, {65536, 3 * kStep + H},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.cb);
    CCountingHeap rowHeap;
    CPoolReference rowPool(new CBlockPoolMalloc(rowHeap));
    void* p = rowPool->Alloc(row.cb);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(rowHeap.requested(), std::vector<std::size_t>{row.blockSize});
    EXPECT_TRUE(rowHeap.IsLive(p)) << "room must start one header past the block";
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t), 0u);
    EXPECT_EQ(rowPool->GetSize(p), row.blockSize - H);
    EXPECT_EQ(rowPool->DidAlloc(p), 1);
    std::memset(p, 0xA5, rowPool->GetSize(p));  // the whole room is usable
  }
}

TEST_F(BlockPoolMallocTest, RequestsTooLargeOrHeapExhaustedGetNullAndChangeNothing) {
  void* held = pool->Alloc(10);
  // Leaves an 11-step block on the free list: a request for 10 steps needs room strictly above 10
  // steps.
  pool->Free(pool->Alloc(10 * kStep));
  const auto before = pool->Snapshot();
  const std::size_t asked = heap.requested().size();

  EXPECT_EQ(pool->Alloc(CBlockPoolMalloc::kTooLarge), nullptr);
  EXPECT_EQ(pool->Alloc(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(pool->Realloc(held, CBlockPoolMalloc::kTooLarge), nullptr);
  EXPECT_EQ(heap.requested().size(), asked) << "no block size fits 32 bits: the heap is not asked";

  heap.SetFailing(true);
  EXPECT_EQ(pool->Alloc(CBlockPoolMalloc::kTooLarge - 1), nullptr);
  // The largest request that still has a block size: kTooLarge - 1 rounds up to a room of
  // kTooLarge, plus the header. The heap notes the size before it fails.
  EXPECT_EQ(heap.requested().back(), std::size_t{CBlockPoolMalloc::kTooLarge + H});
  // A request for 11 steps does not fit the free 11-step block, so this reaches the failing heap
  // instead of being served from the list.
  EXPECT_EQ(pool->Alloc(11 * kStep), nullptr);
  EXPECT_EQ(pool->Realloc(held, 11 * kStep), nullptr);

  const auto after = pool->Snapshot();
  EXPECT_EQ(Rooms(after.freeList), Rooms(before.freeList));
  EXPECT_EQ(Rooms(after.inUseList), Rooms(before.inUseList));
  EXPECT_EQ(pool->DidAlloc(held), 1);
}

TEST_F(BlockPoolMallocTest, FreedBlockIsReusedForAnySmallerRequest) {
  void* p = pool->Alloc(10);
  pool->Free(p);
  EXPECT_EQ(pool->DidAlloc(p), 0);
  EXPECT_EQ(pool->GetSize(p), kUnknownSize);
  for (ULONG cb : {0u, 10u, kStep - 1}) {
    SCOPED_TRACE(cb);
    EXPECT_EQ(pool->Alloc(cb), p);
    EXPECT_EQ(pool->DidAlloc(p), 1);
    pool->Free(p);
  }
  EXPECT_EQ(heap.requested().size(), 1u);
}

TEST_F(BlockPoolMallocTest, FreeBlockTooSmallStaysInPlace) {
  void* small = AllocRoom(kStep);
  pool->Free(small);
  // A request equal to the free block's room does not fit it, since room must exceed the request;
  // the pool asks the heap for two steps.
  void* large = pool->Alloc(kStep);
  EXPECT_NE(large, small);
  EXPECT_EQ(heap.requested().back(), std::size_t{2 * kStep + H});
  EXPECT_EQ(FreeRooms(), std::vector<void*>{small});
  EXPECT_EQ(InUseRooms(), std::vector<void*>{large});
}

TEST_F(BlockPoolMallocTest, FreeListRunsLargestFirstThenInFreeingOrder) {
  void* small = AllocRoom(kStep);
  void* large = AllocRoom(3 * kStep);
  void* middle = AllocRoom(2 * kStep);
  void* equalA = AllocRoom(kStep);
  void* equalB = AllocRoom(kStep);
  EXPECT_EQ(InUseRooms(), (std::vector<void*>{small, large, middle, equalA, equalB})) << "hand-out order";

  // equalB is freed before equalA, the reverse of hand-out, so the expected order can only come
  // from the time of freeing.
  for (void* p : {small, large, middle, equalB, equalA}) pool->Free(p);
  EXPECT_EQ(FreeRooms(), (std::vector<void*>{large, middle, small, equalB, equalA}));

  // A small request takes the largest block, whatever its size.
  EXPECT_EQ(pool->Alloc(100), large);
  EXPECT_EQ(pool->Alloc(100), middle);
  EXPECT_EQ(pool->Alloc(100), small);
  EXPECT_EQ(pool->Alloc(100), equalB);
  EXPECT_EQ(heap.requested().size(), 5u);
}

TEST_F(BlockPoolMallocTest, FreeListKeepsEightLargest) {
  const struct {
    const char* name;
    ULONG lastRoom;      // room of the block freed after eight of one step each
    int givenBackIndex;  // which block goes back to the heap (8: the last freed)
    int firstIndex;      // which block heads the free list afterwards
  } cases[] = {
      {"ninth of equal size", kStep, 8, 0},
      {"larger than all eight", 2 * kStep, 7, 8},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    CCountingHeap rowHeap;
    CPoolReference rowPool(new CBlockPoolMalloc(rowHeap));
    std::vector<void*> blocks;
    // All nine are taken before the first is freed; otherwise a free block would be handed out
    // again and fewer would come from the heap.
    for (int i = 0; i < 8; ++i) blocks.push_back(rowPool->Alloc(kStep - 1));
    blocks.push_back(rowPool->Alloc(row.lastRoom - 1));
    // A ninth equal block lines up behind the eight and is itself dropped. A two-step block goes
    // to the head, which pushes the last of the eight, index 7, off the end.
    for (void* p : blocks) rowPool->Free(p);

    const auto view = rowPool->Snapshot();
    ASSERT_EQ(view.freeList.size(), 8u);
    EXPECT_EQ(view.freeList.front().room, blocks[row.firstIndex]);
    EXPECT_EQ(rowHeap.releasedRooms(), std::vector<void*>{blocks[row.givenBackIndex]});
    EXPECT_EQ(rowHeap.liveCount(), 8u);
    rowPool->HeapMinimize();
    EXPECT_EQ(rowHeap.liveCount(), 8u) << "every Free already trimmed";
  }
}

// Large blocks (a bulk read's reply) are kept on the free list only a few at
// a time, the largest of them; smaller blocks keep their places and the list
// its order.
TEST_F(BlockPoolMallocTest, FreeListKeepsOnlyAFewLargeBlocks) {
  constexpr ULONG kLarge = CBlockPoolMalloc::kLargeRoom;
  constexpr int kKept = CBlockPoolMalloc::kMaxLargeFreeBlocks;
  std::vector<void*> large;
  for (int i = 0; i < kKept + 2; ++i) large.push_back(AllocRoom(kLarge + static_cast<ULONG>(i) * kStep));
  void* small = AllocRoom(kStep);
  void* justBelow = AllocRoom(kLarge - kStep);
  pool->Free(small);
  pool->Free(justBelow);
  // Freed smallest first: large[kKept] makes one too many and large[0] goes back, then large[kKept
  // + 1] pushes out large[1]. justBelow, one step under kLargeRoom, does not count as large.
  for (void* p : large) pool->Free(p);

  std::vector<void*> expected;
  for (int i = kKept + 1; i > 1; --i) expected.push_back(large[static_cast<std::size_t>(i)]);
  expected.push_back(justBelow);
  expected.push_back(small);
  EXPECT_EQ(FreeRooms(), expected);
  EXPECT_EQ(heap.releasedRooms(), (std::vector<void*>{large[0], large[1]})) << "the smallest large ones go back";
  EXPECT_EQ(pool->Alloc(kLarge), large[static_cast<std::size_t>(kKept + 1)]) << "the largest is reused first";
}

TEST_F(BlockPoolMallocTest, ReallocStaysWhileSmallerThanRoom) {
  void* p = pool->Alloc(10);
  // A size of 0 keeps the block rather than freeing it. kStep - 1 is the last size that stays;
  // kStep would move, as the room must exceed the request.
  for (ULONG cb : {0u, 1u, kStep - 1}) {
    SCOPED_TRACE(cb);
    EXPECT_EQ(pool->Realloc(p, cb), p);
    EXPECT_EQ(pool->ReallocHeld(p, cb), p);
  }
  EXPECT_EQ(pool->GetSize(p), kStep) << "never shrinks";
  EXPECT_EQ(heap.requested().size(), 1u);

  // A null block is a plain Alloc.
  void* q = pool->Realloc(nullptr, 10);
  EXPECT_EQ(InUseRooms(), (std::vector<void*>{p, q}));
}

TEST_F(BlockPoolMallocTest, ReallocMovesWholeRoomAndFreesOld) {
  const struct {
    const char* name;
    bool spareFreeBlock;  // a free block large enough waits on the free list
  } cases[] = {{"into a new block", false}, {"into the free block", true}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    CCountingHeap rowHeap;
    CPoolReference rowPool(new CBlockPoolMalloc(rowHeap));
    auto* p = static_cast<BYTE*>(rowPool->Alloc(10));
    void* spare = nullptr;
    if (row.spareFreeBlock) {
      spare = rowPool->Alloc(2 * kStep);
      rowPool->Free(spare);
    }
    const ULONG room = rowPool->GetSize(p);
    // Fills the whole room, not just the 10 bytes asked for, because the move copies all of it.
    // Steps of 7 give 256 different bytes before repeating.
    for (ULONG i = 0; i < room; ++i) p[i] = static_cast<BYTE>(i * 7);

    // Asking for the room itself is the smallest request that forces a move.
    auto* moved = static_cast<BYTE*>(rowPool->Realloc(p, room));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, p);
    if (row.spareFreeBlock) {
      EXPECT_EQ(static_cast<void*>(moved), spare);
    }
    EXPECT_EQ(Rooms(rowPool->Snapshot().inUseList), std::vector<void*>{moved});
    EXPECT_GT(rowPool->GetSize(moved), room);
    for (ULONG i = 0; i < room; ++i) ASSERT_EQ(moved[i], static_cast<BYTE>(i * 7)) << i;
    EXPECT_EQ(rowPool->DidAlloc(p), 0);
    EXPECT_EQ(Rooms(rowPool->Snapshot().freeList).back(), static_cast<void*>(p));
  }
}

TEST_F(BlockPoolMallocTest, PointersNotInUseAreLeftAlone) {
  void* p = pool->Alloc(10);
  void* freed = pool->Alloc(10);
  pool->Free(freed);
  int local = 0;
  const auto before = pool->Snapshot();

  const struct {
    const char* name;
    void* pointer;
    int didAlloc;
  } cases[] = {
      {"null", nullptr, -1},
      {"already freed", freed, 0},
      {"foreign", &local, 0},
      {"inside a block", static_cast<BYTE*>(p) + 1, 0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    pool->Free(row.pointer);
    EXPECT_EQ(pool->DidAlloc(row.pointer), row.didAlloc);
    EXPECT_EQ(pool->GetSize(row.pointer), kUnknownSize);
    // Null is skipped here because Realloc on null allocates.
    if (row.pointer != nullptr) {
      EXPECT_EQ(pool->Realloc(row.pointer, 10), nullptr);
    }
    const auto after = pool->Snapshot();
    EXPECT_EQ(Rooms(after.freeList), Rooms(before.freeList));
    EXPECT_EQ(Rooms(after.inUseList), Rooms(before.inUseList));
  }
  EXPECT_EQ(heap.requested().size(), 2u);
  EXPECT_TRUE(heap.releasedRooms().empty());
}

TEST_F(BlockPoolMallocTest, QueryInterfaceServesOnlyUnknownAndMalloc) {
  const IID other = {0x00000003, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  const struct {
    const char* name;
    const IID& iid;
    HRESULT result;
  } cases[] = {{"IUnknown", IID_IUnknown, S_OK}, {"IMalloc", IID_IMalloc, S_OK}, {"other", other, E_NOINTERFACE}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Starts non-null so that a null afterwards proves the failing call cleared it.
    void* object = &heap;
    EXPECT_EQ(pool->QueryInterface(row.iid, &object), row.result);
    if (row.result == S_OK) {
      EXPECT_EQ(object, static_cast<IMalloc*>(pool.get()));
      EXPECT_EQ(pool->Release(), 1u) << "the call added one reference";
    } else {
      EXPECT_EQ(object, nullptr);
      // Reaching 2 from the fixture's single reference shows that the failed call added none.
      EXPECT_EQ(pool->AddRef(), 2u);
      EXPECT_EQ(pool->Release(), 1u);
    }
  }
  EXPECT_EQ(pool->QueryInterface(IID_IMalloc, nullptr), E_POINTER);
}

TEST(BlockPoolCountTest, CountsAndDestroysItselfWithEveryBlock) {
  CCountingHeap heap;
  // Held by a bare pointer, as the test moves the count by hand: a new pool starts at 0, and a
  // CPoolReference would add its own.
  auto* pool = new CBlockPoolMalloc(heap);
  EXPECT_EQ(pool->Release(), 0xFFFFFFFFu) << "from 0 to -1 destroys nothing";
  EXPECT_EQ(pool->AddRef(), 1u) << "-1 starts again at 1";
  EXPECT_EQ(pool->AddRef(), 2u);
  EXPECT_EQ(pool->Release(), 1u);

  void* freed = pool->Alloc(3 * kStep);
  void* inUse = pool->Alloc(10);
  void* small = pool->Alloc(10);
  pool->Free(freed);
  pool->Free(small);
  ASSERT_EQ(heap.liveCount(), 3u);

  // The pool is gone after this line; only the heap may be asked from here on.
  EXPECT_EQ(pool->Release(), 0u);
  // Free blocks first, then blocks in use, each list in its order.
  EXPECT_EQ(heap.releasedRooms(), (std::vector<void*>{freed, small, inUse}));
  EXPECT_EQ(heap.liveCount(), 0u);
}

// The system heap is called without the pool's lock, so another thread may
// free a fitting block meanwhile; the call must then give the result that one
// indivisible step would. The hook plays that other thread.
TEST_F(BlockPoolMallocTest, BlockFreedDuringHeapCallIsPreferred) {
  // The free list is empty, so Alloc has to call the heap; the hook then frees p, and p has to win
  // over the fresh block.
  void* p = pool->Alloc(10);
  heap.OnNextAllocate([&] { pool->Free(p); });
  EXPECT_EQ(pool->Alloc(10), p);
  EXPECT_EQ(heap.liveCount(), 1u) << "the fresh block went back";
  EXPECT_TRUE(FreeRooms().empty());

  auto* q = static_cast<BYTE*>(pool->Alloc(10));
  std::memset(q, 0x5A, kStep);
  void* big = AllocRoom(3 * kStep);
  // A request for kStep bytes outgrows q's one step. During the heap call big becomes free, so q's
  // contents must land there, and q goes to the free list.
  heap.OnNextAllocate([&] { pool->Free(big); });
  auto* moved = static_cast<BYTE*>(pool->Realloc(q, kStep));
  EXPECT_EQ(static_cast<void*>(moved), big);
  EXPECT_EQ(moved[0], 0x5A);
  EXPECT_EQ(moved[kStep - 1], 0x5A);
  EXPECT_EQ(InUseRooms(), (std::vector<void*>{p, big}));
  EXPECT_EQ(FreeRooms(), std::vector<void*>{q});

  // Freed by its owner while Realloc was in the heap: nothing to move.
  void* r = pool->Alloc(10);
  heap.OnNextAllocate([&] { pool->Free(r); });
  EXPECT_EQ(pool->Realloc(r, 3 * kStep), nullptr);
  EXPECT_EQ(pool->DidAlloc(r), 0);
}

// Resident size of this process in bytes, from /proc; -1 when unreadable.
long ResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // A line such as "VmRSS: 2048 kB" gives 2048 * 1024: strtol skips the blanks after the
    // six-character label and stops at the unit.
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return -1;
}

// Blocks of every size come aligned for any type and hold what is written.
TEST(SystemHeapTest, BlocksOfEverySizeAreAlignedAndWritable) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{32776}, std::size_t{256 * 1024 - 17},
                           std::size_t{256 * 1024}, std::size_t{1081360}}) {
    SCOPED_TRACE(size);
    auto* block = static_cast<unsigned char*>(ProcessHeap().Allocate(size));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u);
    if (size > 0) {
      std::memset(block, 0xAB, size);
      EXPECT_EQ(block[size - 1], 0xAB);
    }
    ProcessHeap().Release(block);
  }
  ProcessHeap().Release(nullptr);
}

// A large block leaves the process when it is given back, whichever thread
// asks next: the C heap would keep it.
TEST(SystemHeapTest, LargeBlocksLeaveTheProcessWhenGivenBack) {
  constexpr std::size_t kLarge = 16 * 1024 * 1024;
  // Leaves room for unrelated changes in resident size. It is far below the 16 MiB block, so a
  // block that stayed behind would break the upper bound.
  constexpr long kSlack = 2 * 1024 * 1024;
  const long before = ResidentBytes();
  ASSERT_GT(before, 0);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    auto* block = static_cast<unsigned char*>(ProcessHeap().Allocate(kLarge));
    ASSERT_NE(block, nullptr);
    // Touching the pages makes them resident; memory that is merely reserved would not raise the
    // figure.
    std::memset(block, round, kLarge);
    EXPECT_GE(ResidentBytes(), before + static_cast<long>(kLarge) - kSlack);
    ProcessHeap().Release(block);
    EXPECT_LE(ResidentBytes(), before + kSlack);
  }
}

}  // namespace
