#include "plugins/common/NamedObjectTable.h"

#include <cstdlib>

#include "platform/Bstr.h"

namespace {

using Entry = NamedObjectMap::Entry;

bool SameName(LPCOLESTR a, LPCOLESTR b) {
  for (;; ++a, ++b) {
    if (*a != *b) return false;
    if (*a == 0) return true;
  }
}

// Carves a new block into free entries; the registry frees blocks with free().
bool GrowFreeEntries(NamedObjectMap& map) {
  const std::int32_t count = map.entriesPerBlock > 0 ? map.entriesPerBlock : NamedObjectMap::kDefaultEntriesPerBlock;
  void* memory = std::malloc(sizeof(ChainedMapBlock) + static_cast<std::size_t>(count) * sizeof(Entry));
  if (memory == nullptr) return false;
  auto* block = static_cast<ChainedMapBlock*>(memory);
  block->next = map.entryBlocks;
  map.entryBlocks = block;
  Entry* entries = NamedObjectMap::EntriesOf(block);
  for (std::int32_t i = 0; i < count; ++i) {
    entries[i].nextEntry = map.freeEntries;
    entries[i].hash = 0;
    entries[i].key = nullptr;
    entries[i].value = nullptr;
    map.freeEntries = &entries[i];
  }
  return true;
}

}  // namespace

std::uint32_t HashObjectName(LPCOLESTR name) {
  std::uint32_t hash = 2166136261u;
  for (; *name != 0; ++name) {
    hash ^= static_cast<std::uint32_t>(*name);
    hash *= 16777619u;
  }
  return hash;
}

IUnknown* FindNamedObject(const NamedObjectMap& map, LPCOLESTR name) {
  if (name == nullptr || map.buckets == nullptr || map.bucketCount == 0) return nullptr;
  const std::uint32_t hash = HashObjectName(name);
  for (Entry* entry = map.buckets[hash % map.bucketCount]; entry != nullptr; entry = entry->nextEntry) {
    if (entry->hash == hash && entry->key != nullptr && SameName(entry->key, name)) return entry->value;
  }
  return nullptr;
}

HRESULT InsertNamedObject(NamedObjectMap& map, LPCOLESTR name, IUnknown* value) {
  if (name == nullptr || value == nullptr || map.bucketCount == 0) return E_INVALIDARG;
  if (FindNamedObject(map, name) != nullptr) return E_INVALIDARG;
  if (map.buckets == nullptr) {
    map.buckets = static_cast<Entry**>(std::calloc(map.bucketCount, sizeof(Entry*)));
    if (map.buckets == nullptr) return E_OUTOFMEMORY;
  }
  if (map.freeEntries == nullptr && !GrowFreeEntries(map)) return E_OUTOFMEMORY;
  BSTR key = SysAllocString(name);
  if (key == nullptr) return E_OUTOFMEMORY;

  Entry* entry = map.freeEntries;
  map.freeEntries = entry->nextEntry;
  entry->hash = HashObjectName(name);
  entry->key = key;
  entry->value = value;
  Entry*& head = map.buckets[entry->hash % map.bucketCount];
  entry->nextEntry = head;
  head = entry;
  ++map.entryCount;
  return S_OK;
}
