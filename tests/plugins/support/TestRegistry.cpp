/*
 * Tears a registry's two maps down in a fixed order: the named objects' values, their names, that
 * map's storage, then the other map's values and keys. VisitEntries follows the bucket chains, so
 * it has to run before FreeStorage frees the blocks. FreeStorage also clears the count and
 * pointers, so the destructor finds nothing to release after an explicit ReleaseAll.
 */
#include "tests/plugins/support/TestRegistry.h"

#include <cstdlib>

#include "platform/Bstr.h"

namespace {

template <typename Key, typename Visit>
void VisitEntries(ChainedMap<Key>& map, Visit visit) {
  if (map.entryCount == 0 || map.buckets == nullptr) return;
  for (std::uint32_t b = 0; b < map.bucketCount; ++b) {
    for (auto* entry = map.buckets[b]; entry != nullptr; entry = entry->nextEntry) visit(*entry);
  }
}

template <typename Key>
void FreeStorage(ChainedMap<Key>& map) {
  std::free(map.buckets);
  map.buckets = nullptr;
  map.entryCount = 0;
  map.freeEntries = nullptr;
  for (ChainedMapBlock* block = map.entryBlocks; block != nullptr;) {
    // The link is read first because it lies in the block being freed.
    ChainedMapBlock* next = block->next;
    std::free(block);
    block = next;
  }
  map.entryBlocks = nullptr;
}

}  // namespace

CTestRegistry::CTestRegistry() {
  objectMap.bucketCount = CItemRegistry::kBucketCount;
  namedObjectMap.bucketCount = CItemRegistry::kBucketCount;
}

CTestRegistry::~CTestRegistry() { ReleaseAll(); }

void CTestRegistry::ReleaseAll() {
  VisitEntries(namedObjectMap, [](auto& entry) {
    if (entry.value != nullptr) entry.value->Release();
  });
  VisitEntries(namedObjectMap, [](auto& entry) {
    if (entry.key != nullptr) SysFreeString(entry.key);
  });
  FreeStorage(namedObjectMap);
  VisitEntries(objectMap, [](auto& entry) {
    if (entry.value != nullptr) entry.value->Release();
    if (entry.key != nullptr) entry.key->Release();
  });
  FreeStorage(objectMap);
}
