#include "service/TransceiverTable.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

// Stands in for a transceiver; the table only stores the pointer.
IItemTransceiver* Fake(std::uintptr_t n) { return reinterpret_cast<IItemTransceiver*>(n * 16); }

TEST(TransceiverTableTest, HandlesAreNonZeroDistinctAndFindTheirTransceiver) {
  CTransceiverTable table(1000);
  std::set<TransceiverHandle> handles;
  for (std::uintptr_t i = 1; i <= 1000; ++i) {
    const TransceiverHandle handle = table.Add(Fake(i));
    ASSERT_NE(handle, 0u);
    EXPECT_TRUE(handles.insert(handle).second);
    EXPECT_EQ(table.Find(handle), Fake(i));
  }
  EXPECT_EQ(table.Find(0), nullptr);
  // Random, not a counter: a thousand handles do not form one short run.
  EXPECT_GT(*handles.rbegin() - *handles.begin(), 1000000u);
}

TEST(TransceiverTableTest, RemoveHandsBackOnceAndTheCapHolds) {
  CTransceiverTable table(2);
  const TransceiverHandle a = table.Add(Fake(1));
  const TransceiverHandle b = table.Add(Fake(2));
  EXPECT_EQ(table.Add(Fake(3)), 0u);  // full
  EXPECT_EQ(table.Remove(a), Fake(1));
  EXPECT_EQ(table.Remove(a), nullptr);
  EXPECT_EQ(table.Find(a), nullptr);
  EXPECT_NE(table.Add(Fake(3)), 0u);
  EXPECT_EQ(table.Find(b), Fake(2));
  EXPECT_EQ(table.size(), 2u);
}

TEST(TransceiverTableTest, CapacityFromTheSetting) {
  struct Case {
    const char* value;
    std::size_t capacity;
  } cases[] = {{"5", 5}, {"0", CTransceiverTable::kDefaultCapacity}, {"x", CTransceiverTable::kDefaultCapacity},
               {"12abc", CTransceiverTable::kDefaultCapacity}, {nullptr, CTransceiverTable::kDefaultCapacity}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) setenv("KOBSRV_MAX_TRANSCEIVERS", c.value, 1); else unsetenv("KOBSRV_MAX_TRANSCEIVERS");
    EXPECT_EQ(CTransceiverTable::ConfiguredCapacity(), c.capacity);
  }
}

}  // namespace
