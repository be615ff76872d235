#include "Server/ItemRegistry.h"

#include <cstdlib>

#include "platform/Bstr.h"

namespace {

// Replaces a map's bucket count; any bucket array goes first, so the next
// insertion makes one of the new size.
template <typename Key>
void SetBucketCount(ChainedMap<Key>* map, std::uint32_t count) {
  std::free(map->buckets);
  map->buckets = nullptr;
  map->bucketCount = count;
}

// Calls visit(entry) for every entry, bucket by bucket from bucket 0 and each
// chain from its head. At the end of a chain the walk goes on at the first
// non-empty bucket after the entry's own (hash % bucketCount + 1).
template <typename Key, typename Visit>
void VisitEntries(const ChainedMap<Key>& map, Visit visit) {
  using Entry = ChainedMapEntry<Key>;
  if (map.entryCount == 0 || map.buckets == nullptr) return;
  auto firstFrom = [&map](std::uint32_t bucket) -> Entry* {
    for (; bucket < map.bucketCount; ++bucket) {
      if (map.buckets[bucket] != nullptr) return map.buckets[bucket];
    }
    return nullptr;
  };
  for (Entry* entry = firstFrom(0); entry != nullptr;) {
    Entry* next = entry->nextEntry;
    const std::uint32_t bucket = entry->hash % map.bucketCount;
    visit(entry);
    entry = next != nullptr ? next : firstFrom(bucket + 1);
  }
}

// Frees the bucket array and every entry block; the map is then empty and
// keeps its bucket count.
template <typename Key>
void FreeStorage(ChainedMap<Key>* map) {
  std::free(map->buckets);
  map->buckets = nullptr;
  map->entryCount = 0;
  map->freeEntries = nullptr;
  for (ChainedMapBlock* block = map->entryBlocks; block != nullptr;) {
    ChainedMapBlock* next = block->next;
    std::free(block);
    block = next;
  }
  map->entryBlocks = nullptr;
}

}  // namespace

CItemRegistry::CItemRegistry() {
  SetBucketCount(&objectMap, kBucketCount);
  SetBucketCount(&namedObjectMap, kBucketCount);
}

CItemRegistry::~CItemRegistry() { ReleaseAll(); }

void CItemRegistry::ReleaseAll() {
  // Every named value goes before any name, then each object's value and key.
  VisitEntries(namedObjectMap, [](NamedObjectMap::Entry* entry) {
    if (entry->value != nullptr) entry->value->Release();
  });
  VisitEntries(namedObjectMap, [](NamedObjectMap::Entry* entry) {
    if (entry->key != nullptr) SysFreeString(entry->key);
  });
  FreeStorage(&namedObjectMap);
  VisitEntries(objectMap, [](ObjectMap::Entry* entry) {
    if (entry->value != nullptr) entry->value->Release();
    if (entry->key != nullptr) entry->key->Release();
  });
  FreeStorage(&objectMap);
}
