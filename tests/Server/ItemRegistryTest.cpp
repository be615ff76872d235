/*
 * Fills the registry's two chained maps with objects that log their own release, then checks that
 * ReleaseAll and the destructor give back each reference once and in the expected order. The log
 * belongs to the test and must outlive the registry, since releases write to it.
 */
#include "Server/ItemRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Bstr.h"
#include "platform/ComObject.h"
#include "tests/fixtures/ChainedMapInsert.h"

namespace {

// Records each Release by name; holds one reference, the map's.
class CCounted final : public CComObject<CHeapReferences, ComInterface<IUnknown>> {
 public:
  CCounted(std::vector<std::string>* log, std::string name) : log_(log), name_(std::move(name)) {}
  // Logs first, because the base call can delete the object and its name with it.
  ULONG Release() override {
    log_->push_back(name_);
    return CComObject::Release();
  }

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

// Empty means that the memory and the count are gone while the two sizes keep their values, so
// that the map can be filled again.
template <typename Key>
void ExpectEmpty(const ChainedMap<Key>& map) {
  EXPECT_EQ(map.buckets, nullptr);
  EXPECT_EQ(map.bucketCount, CItemRegistry::kBucketCount);
  EXPECT_EQ(map.entryCount, 0);
  EXPECT_EQ(map.freeEntries, nullptr);
  EXPECT_EQ(map.entryBlocks, nullptr);
  EXPECT_EQ(map.entriesPerBlock, 10);
}

TEST(ItemRegistryTest, UntouchedRegistryHoldsNothing) {
  CItemRegistry registry;
  ExpectEmpty(registry.objectMap);
  ExpectEmpty(registry.namedObjectMap);
  registry.ReleaseAll();
  ExpectEmpty(registry.objectMap);
  ExpectEmpty(registry.namedObjectMap);
}

TEST(ItemRegistryTest, ReleasesEachReferenceOnceAndStaysUsable) {
  std::vector<std::string> log;
  CItemRegistry registry;
  // The second round inserts into maps that ReleaseAll has already emptied.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    log.clear();
    // More entries than one block holds, so several blocks are freed.
    for (std::uint32_t i = 0; i < 25; ++i) {
      ChainedMapInsert<IUnknown*>(&registry.objectMap, i * 7, new CCounted(&log, "k"), new CCounted(&log, "v"));
    }
    // A null key or value has to be skipped without losing the other half of the pair.
    ChainedMapInsert<IUnknown*>(&registry.objectMap, 3, new CCounted(&log, "lone key"), nullptr);
    ChainedMapInsert<IUnknown*>(&registry.objectMap, 4, nullptr, new CCounted(&log, "lone value"));
    ChainedMapInsert<BSTR>(&registry.namedObjectMap, 9, SysAllocString(u"name"), new CCounted(&log, "named"));
    ChainedMapInsert<BSTR>(&registry.namedObjectMap, 9, nullptr, new CCounted(&log, "unnamed"));
    ChainedMapInsert<BSTR>(&registry.namedObjectMap, 10, SysAllocString(u"no value"), nullptr);
    registry.ReleaseAll();
    // 25 pairs give 50 releases, the two lone halves 2 and the named values 2; string keys log
    // nothing. Stops here on a mismatch, as log[0] and log[1] are read next.
    ASSERT_EQ(log.size(), 54u);
    // Named values go first (bucket 9's chain from its head), then the object map.
    EXPECT_EQ(log[0], "unnamed");
    EXPECT_EQ(log[1], "named");
    EXPECT_EQ(std::count(log.begin(), log.end(), "k"), 25);
    EXPECT_EQ(std::count(log.begin(), log.end(), "lone key"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "lone value"), 1);
    ExpectEmpty(registry.objectMap);
    ExpectEmpty(registry.namedObjectMap);
  }
}

TEST(ItemRegistryTest, DestructorReleasesAll) {
  std::vector<std::string> log;
  {
    // The inner scope destroys the registry before the log is read.
    CItemRegistry registry;
    ChainedMapInsert<BSTR>(&registry.namedObjectMap, 1, SysAllocString(u"a"), new CCounted(&log, "a"));
  }
  EXPECT_EQ(log, std::vector<std::string>{"a"});
}

}  // namespace
