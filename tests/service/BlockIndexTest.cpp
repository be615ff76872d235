#include "service/BlockIndex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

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

}  // namespace
