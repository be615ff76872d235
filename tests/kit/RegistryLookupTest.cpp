// The kit's registry code, on the registry the module builds: the view a
// plug-in has of it, both maps' look-ups and insertions, and the teardown
// releasing what plug-ins put in through the kit.
#include "Server/RegistryLookup.h"

#include <gtest/gtest.h>

#include <vector>

#include "Server/ItemRegistry.h"

namespace {

// Counts its references; lives on the test's stack.
class CCountedObject final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references; }
  ULONG Release() override { return --references; }
  ULONG references = 1;
};

TEST(RegistryLookupTest, ThePluginsViewIsTheModulesRegistry) {
  CItemRegistry registry;
  CItemRegistry* lent = &registry;  // what GetServerItemTransceiver receives
  EXPECT_EQ(&RegistryObjects(lent), &registry.objectMap);
  EXPECT_EQ(&RegistryNamedObjects(lent), &registry.namedObjectMap);
}

TEST(RegistryLookupTest, ObjectKeysAreFoundByIdentityAndReleasedOnceAtTheEnd) {
  constexpr int kCount = 40;  // several entry blocks
  std::vector<CCountedObject> keys(kCount);
  std::vector<CCountedObject> values(kCount);
  {
    CItemRegistry registry;
    EXPECT_EQ(FindRegistryObject(&registry, &keys[0]), nullptr);  // no buckets yet
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(AddRegistryObject(&registry, &keys[i], &values[i]), S_OK) << i;
    EXPECT_EQ(registry.objectMap.entryCount, kCount);
    for (int i = 0; i < kCount; ++i) {
      EXPECT_EQ(FindRegistryObject(&registry, &keys[i]), &values[i]) << i;
      // Every entry sits in the bucket of the kit's hash, which any plug-in computes alike.
      const std::uint32_t hash = HashRegistryKey(&keys[i]);
      bool inItsBucket = false;
      for (auto* entry = registry.objectMap.buckets[hash % registry.objectMap.bucketCount]; entry != nullptr;
           entry = entry->nextEntry) {
        inItsBucket |= entry->key == &keys[i] && entry->hash == hash;
      }
      EXPECT_TRUE(inItsBucket) << i;
    }
    CCountedObject other;
    EXPECT_EQ(FindRegistryObject(&registry, &other), nullptr);
    EXPECT_EQ(AddRegistryObject(&registry, &keys[3], &other), E_INVALIDARG);  // taken
    EXPECT_EQ(AddRegistryObject(&registry, static_cast<IUnknown*>(nullptr), &other), E_INVALIDARG);
    EXPECT_EQ(AddRegistryObject(&registry, &other, nullptr), E_INVALIDARG);
    EXPECT_EQ(other.references, 1u);
  }
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(keys[i].references, 0u) << i;
    EXPECT_EQ(values[i].references, 0u) << i;
  }
}

TEST(RegistryLookupTest, NamesAddedThroughTheKitAreFreedByTheRegistry) {
  // The registry frees names with its SysFreeString; a name the kit copied
  // must be one it can free (the sanitizer run sees a mismatch).
  CCountedObject first;
  CCountedObject second;
  {
    CItemRegistry registry;
    ASSERT_EQ(AddRegistryObject(&registry, u"Team.First", &first), S_OK);
    ASSERT_EQ(AddRegistryObject(RegistryNamedObjects(&registry), u"Team.Second", &second), S_OK);
    EXPECT_EQ(FindRegistryObject(&registry, u"Team.First"), &first);
    EXPECT_EQ(FindRegistryObject(&registry, u"Team.Second"), &second);
    EXPECT_EQ(FindRegistryObject(&registry, u"Team."), nullptr);
    // The map's copy is a BSTR of its own, with its length before it.
    auto* entry = registry.namedObjectMap.buckets[HashRegistryName(u"Team.First") % CItemRegistry::kBucketCount];
    while (entry != nullptr && entry->value != &first) entry = entry->nextEntry;
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(SysStringLen(entry->key), 10u);
  }
  EXPECT_EQ(first.references, 0u);
  EXPECT_EQ(second.references, 0u);
}

}  // namespace
