#include "service/BlockIndex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <vector>

#include "service/BlockPoolMalloc.h"
#include "tests/service/CountingHeap.h"

namespace {

// Counts down the array allocations of the no-throw form on this thread (how
// an index grows) and fails the one that reaches 0; 0 fails none.
thread_local int nothrowArraysUntilFailure = 0;
thread_local int nothrowArraysFailed = 0;

}  // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (nothrowArraysUntilFailure > 0 && --nothrowArraysUntilFailure == 0) {
    ++nothrowArraysFailed;
    return nullptr;
  }
  try {
    return ::operator new[](size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namespace {

// Room addresses as a pool has them: 32 KiB apart and more, in any order.
const void* Room(std::uintptr_t n) { return reinterpret_cast<const void*>(0x10000000u + n * 0x8010u); }
void* Block(std::uintptr_t n) { return reinterpret_cast<void*>(0x20000000u + n); }

TEST(BlockIndexTest, FindsWhatIsInsertedUntilErased) {
  CBlockIndex index;
  void* previous = Block(99);
  EXPECT_FALSE(index.Find(Room(1), &previous));
  ASSERT_TRUE(index.Insert(Room(1), nullptr));
  ASSERT_TRUE(index.Insert(Room(2), Block(1)));
  ASSERT_TRUE(index.Find(Room(1), &previous));
  EXPECT_EQ(previous, nullptr);
  ASSERT_TRUE(index.Find(Room(2), &previous));
  EXPECT_EQ(previous, Block(1));
  index.SetPrevious(Room(2), Block(7));
  ASSERT_TRUE(index.Find(Room(2), &previous));
  EXPECT_EQ(previous, Block(7));
  index.Erase(Room(1));
  EXPECT_FALSE(index.Find(Room(1), &previous));
  EXPECT_TRUE(index.Find(Room(2), &previous));
  EXPECT_EQ(index.size(), 1u);
  // Addresses next to a room are not the room.
  EXPECT_FALSE(index.Find(static_cast<const char*>(Room(2)) + 1, &previous));
}

// Random inserts, updates and erases, far past several growths, against a map:
// every entry stays findable with its own previous block, and nothing else is.
TEST(BlockIndexTest, AgreesWithAMapOverManyChanges) {
  CBlockIndex index;
  std::map<const void*, void*> model;
  std::mt19937 random(7);
  for (int step = 0; step < 200000; ++step) {
    const std::uintptr_t n = random() % 3000;
    void* previous = nullptr;
    const bool present = model.count(Room(n)) != 0;
    switch (random() % 3) {
      case 0:
        if (!present) {
          ASSERT_TRUE(index.Insert(Room(n), Block(step)));
          model[Room(n)] = Block(step);
        }
        break;
      case 1:
        if (present) {
          index.SetPrevious(Room(n), Block(step));
          model[Room(n)] = Block(step);
        }
        break;
      default:
        index.Erase(Room(n));
        model.erase(Room(n));
        break;
    }
    ASSERT_EQ(index.Find(Room(n), &previous), model.count(Room(n)) != 0) << "step " << step;
    if (model.count(Room(n)) != 0) {
      ASSERT_EQ(previous, model[Room(n)]) << "step " << step;
    }
  }
  EXPECT_EQ(index.size(), model.size());
  for (std::uintptr_t n = 0; n < 3000; ++n) {
    void* previous = nullptr;
    const auto found = model.find(Room(n));
    ASSERT_EQ(index.Find(Room(n), &previous), found != model.end()) << n;
    if (found != model.end()) {
      EXPECT_EQ(previous, found->second) << n;
    }
  }
  EXPECT_TRUE(index.usable());
}

TEST(BlockIndexTest, AFailedGrowthLeavesAnIndexThatAnswersNothing) {
  CBlockIndex index;
  for (std::uintptr_t n = 0; n < 32; ++n) ASSERT_TRUE(index.Insert(Room(n), Block(n)));  // the first 64 slots
  nothrowArraysUntilFailure = 1;
  EXPECT_FALSE(index.Insert(Room(32), Block(32)));
  nothrowArraysUntilFailure = 0;
  EXPECT_FALSE(index.usable());
  EXPECT_EQ(index.size(), 0u);
  void* previous = nullptr;
  EXPECT_FALSE(index.Find(Room(1), &previous));
  EXPECT_FALSE(index.Insert(Room(40), Block(40)));  // for good
}

// With its index gone, a pool finds its blocks by walking the in-use list.
TEST(BlockIndexTest, APoolWhoseIndexCannotGrowWalksItsList) {
  CCountingHeap heap;
  CPoolReference pool(new CBlockPoolMalloc(heap));
  std::vector<void*> rooms;
  const int failedBefore = nothrowArraysFailed;
  nothrowArraysUntilFailure = 2;  // the index's first growth, then its second (for the 33rd block) fails
  for (int i = 0; i < 40; ++i) {
    rooms.push_back(pool->Alloc(100));
    ASSERT_NE(rooms.back(), nullptr);
    std::memset(rooms.back(), i, 100);
  }
  nothrowArraysUntilFailure = 0;
  ASSERT_EQ(nothrowArraysFailed, failedBefore + 1);

  int foreign = 0;
  EXPECT_EQ(pool->DidAlloc(&foreign), 0);
  EXPECT_EQ(pool->GetSize(&foreign), 0xFFFFFFFFu);
  for (void* room : rooms) {
    EXPECT_EQ(pool->DidAlloc(room), 1);
    EXPECT_EQ(pool->GetSize(room), CBlockPoolMalloc::kRoomStep);
  }
  // Unlinking at the head, inside and at the tail keeps the list in order.
  for (std::size_t i : {std::size_t{0}, std::size_t{20}, std::size_t{39}}) pool->Free(rooms[i]);
  std::vector<void*> inUse;
  for (std::size_t i = 0; i < rooms.size(); ++i) {
    if (i != 0 && i != 20 && i != 39) inUse.push_back(rooms[i]);
  }
  EXPECT_EQ(Rooms(pool->Snapshot().inUseList), inUse);
  EXPECT_EQ(pool->DidAlloc(rooms[20]), 0);

  void* grown = pool->Realloc(rooms[5], 2 * CBlockPoolMalloc::kRoomStep);
  ASSERT_NE(grown, nullptr);
  EXPECT_NE(grown, rooms[5]);
  EXPECT_EQ(static_cast<const BYTE*>(grown)[99], 5);
  EXPECT_EQ(pool->DidAlloc(rooms[5]), 0);
  EXPECT_EQ(pool->DidAlloc(grown), 1);
  pool->Free(grown);
  for (void* room : inUse) {
    if (room != rooms[5]) pool->Free(room);
  }
  EXPECT_TRUE(pool->Snapshot().inUseList.empty());
}

}  // namespace
