// The plug-ins' copy of the named-map code, on a map laid out as the
// registry's: many names across few buckets and several entry blocks.
#include "plugins/common/NamedObjectTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Server/ItemRegistry.h"
#include "tests/plugins/support/CountedObject.h"
#include "tests/plugins/support/MapInvariants.h"

namespace {

std::u16string NameOf(int i) {
  std::u16string name = u"object-";
  for (char c : std::to_string(i)) name.push_back(static_cast<char16_t>(c));
  return name;
}

TEST(NamedObjectTableTest, ManyNamesStayFindableAndTheTeardownReleasesEachOnce) {
  constexpr int kCount = 300;  // more than the buckets and many entry blocks
  std::vector<CCountedObject> objects(kCount);
  {
    CItemRegistry registry;
    NamedObjectMap& map = registry.namedObjectMap;
    EXPECT_EQ(FindNamedObject(map, u"object-0"), nullptr);  // no buckets yet
    for (int i = 0; i < kCount; ++i) {
      ASSERT_EQ(InsertNamedObject(map, NameOf(i).c_str(), &objects[i]), S_OK) << i;
      ASSERT_STREQ(CheckMapInvariants(map), "") << i;
    }
    EXPECT_EQ(map.entryCount, kCount);
    EXPECT_EQ(map.bucketCount, CItemRegistry::kBucketCount);
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(FindNamedObject(map, NameOf(i).c_str()), &objects[i]) << i;
    EXPECT_EQ(FindNamedObject(map, u"object-"), nullptr);
    EXPECT_EQ(FindNamedObject(map, nullptr), nullptr);

    CCountedObject extra;
    EXPECT_EQ(InsertNamedObject(map, u"object-7", &extra), E_INVALIDARG);  // taken
    EXPECT_EQ(InsertNamedObject(map, nullptr, &extra), E_INVALIDARG);
    EXPECT_EQ(InsertNamedObject(map, u"x", nullptr), E_INVALIDARG);
    EXPECT_EQ(map.entryCount, kCount);
    EXPECT_EQ(extra.References(), 1u);
  }
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(objects[i].References(), 0u) << i;
}

TEST(NamedObjectTableTest, HashIsTheSameForEveryPlugin) {
  // Both plug-ins find each other's entries only if they hash alike: pin it.
  EXPECT_EQ(HashObjectName(u""), 2166136261u);
  EXPECT_EQ(HashObjectName(u"a"), 0xE40C292Cu);
}

}  // namespace
