// Looking objects up in, and adding them to, the registry lent to plug-ins,
// in place and keeping the maps' invariants (Server/ChainedMap.h). Plug-ins
// that use these functions hash keys alike, so plug-ins of different authors
// find each other's entries. Header-only: nothing of the module's is called.
// Takes no lock: callers serialise their use of the registry (docs/plugins.md,
// threading).
// Entries stay until the module unloads, when the registry releases every
// key and value and frees every name.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "../platform/Bstr.h"
#include "ChainedMap.h"
#include "ItemPlugin.h"

namespace kobsrv {

// The registry as the module lays it out: its virtual-table pointer, then the
// two maps. Plug-ins see it only through this view.
struct ItemRegistryLayout {
  void* virtualTable;
  ObjectMap objectMap;            // interface pointer -> interface pointer
  NamedObjectMap namedObjectMap;  // name (a BSTR the map owns) -> interface pointer
};

inline ObjectMap& RegistryObjects(CItemRegistry* registry) {
  return reinterpret_cast<ItemRegistryLayout*>(registry)->objectMap;
}

inline NamedObjectMap& RegistryNamedObjects(CItemRegistry* registry) {
  return reinterpret_cast<ItemRegistryLayout*>(registry)->namedObjectMap;
}

// FNV-1a over the UTF-16 code units of `name`, up to its NUL.
inline std::uint32_t HashRegistryName(LPCOLESTR name) {
  std::uint32_t hash = 2166136261u;
  for (; *name != 0; ++name) {
    hash ^= static_cast<std::uint32_t>(*name);
    hash *= 16777619u;
  }
  return hash;
}

// An object key hashes by its address. Key an object by the pointer its
// QueryInterface gives for IID_IUnknown, so that every plug-in finds it.
inline std::uint32_t HashRegistryKey(const IUnknown* key) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(key) >> 4);
}

namespace registry_detail {

inline bool SameName(LPCOLESTR a, LPCOLESTR b) {
  for (;; ++a, ++b) {
    if (*a != *b) return false;
    if (*a == 0) return true;
  }
}

// A free entry of `map`, carving a new block when none is left (the registry
// frees blocks and the bucket array with free()); null when out of memory.
template <typename Key>
ChainedMapEntry<Key>* TakeFreeEntry(ChainedMap<Key>& map) {
  using Entry = ChainedMapEntry<Key>;
  if (map.buckets == nullptr) {
    map.buckets = static_cast<Entry**>(std::calloc(map.bucketCount, sizeof(Entry*)));
    if (map.buckets == nullptr) return nullptr;
  }
  if (map.freeEntries == nullptr) {
    const std::int32_t count = map.entriesPerBlock > 0 ? map.entriesPerBlock : ChainedMap<Key>::kDefaultEntriesPerBlock;
    void* memory = std::malloc(sizeof(ChainedMapBlock) + static_cast<std::size_t>(count) * sizeof(Entry));
    if (memory == nullptr) return nullptr;
    auto* block = static_cast<ChainedMapBlock*>(memory);
    block->next = map.entryBlocks;
    map.entryBlocks = block;
    Entry* entries = ChainedMap<Key>::EntriesOf(block);
    for (std::int32_t i = count; i-- > 0;) {
      entries[i] = Entry{map.freeEntries, 0, nullptr, nullptr};
      map.freeEntries = &entries[i];
    }
  }
  Entry* entry = map.freeEntries;
  map.freeEntries = entry->nextEntry;
  return entry;
}

// Puts `entry` at the head of its bucket's chain.
template <typename Key>
void LinkEntry(ChainedMap<Key>& map, ChainedMapEntry<Key>* entry) {
  ChainedMapEntry<Key>*& head = map.buckets[entry->hash % map.bucketCount];
  entry->nextEntry = head;
  head = entry;
  ++map.entryCount;
}

// Gives an entry taken but not used back to the free chain.
template <typename Key>
void ReturnEntry(ChainedMap<Key>& map, ChainedMapEntry<Key>* entry) {
  entry->nextEntry = map.freeEntries;
  map.freeEntries = entry;
}

}  // namespace registry_detail

// The object stored under `name`, without a new reference; null when none.
inline IUnknown* FindRegistryObject(const NamedObjectMap& map, LPCOLESTR name) {
  if (name == nullptr || map.buckets == nullptr || map.bucketCount == 0) return nullptr;
  const std::uint32_t hash = HashRegistryName(name);
  for (auto* entry = map.buckets[hash % map.bucketCount]; entry != nullptr; entry = entry->nextEntry) {
    if (entry->hash == hash && entry->key != nullptr && registry_detail::SameName(entry->key, name)) {
      return entry->value;
    }
  }
  return nullptr;
}

// The value stored under the object `key`, without a new reference; null when none.
inline IUnknown* FindRegistryObject(const ObjectMap& map, const IUnknown* key) {
  if (key == nullptr || map.buckets == nullptr || map.bucketCount == 0) return nullptr;
  const std::uint32_t hash = HashRegistryKey(key);
  for (auto* entry = map.buckets[hash % map.bucketCount]; entry != nullptr; entry = entry->nextEntry) {
    if (entry->hash == hash && entry->key == key) return entry->value;
  }
  return nullptr;
}

// Stores `value` under a copy of `name` (made with SysAllocString, which the
// registry's SysFreeString frees). On success the map owns the copy and the
// reference on `value` that the caller passes in; on failure the caller keeps
// it. Failures: E_INVALIDARG (a null argument, or the name is taken),
// E_OUTOFMEMORY.
inline HRESULT AddRegistryObject(NamedObjectMap& map, LPCOLESTR name, IUnknown* value) {
  if (name == nullptr || value == nullptr || map.bucketCount == 0) return E_INVALIDARG;
  if (FindRegistryObject(map, name) != nullptr) return E_INVALIDARG;
  auto* entry = registry_detail::TakeFreeEntry(map);
  if (entry == nullptr) return E_OUTOFMEMORY;
  BSTR key = SysAllocString(name);
  if (key == nullptr) {
    registry_detail::ReturnEntry(map, entry);
    return E_OUTOFMEMORY;
  }
  entry->hash = HashRegistryName(name);
  entry->key = key;
  entry->value = value;
  registry_detail::LinkEntry(map, entry);
  return S_OK;
}

// Stores `value` under the object `key`. On success the map holds the
// references on both that the caller passes in; on failure the caller keeps
// them. Failures: E_INVALIDARG (a null argument, or the key is taken),
// E_OUTOFMEMORY.
inline HRESULT AddRegistryObject(ObjectMap& map, IUnknown* key, IUnknown* value) {
  if (key == nullptr || value == nullptr || map.bucketCount == 0) return E_INVALIDARG;
  if (FindRegistryObject(map, key) != nullptr) return E_INVALIDARG;
  auto* entry = registry_detail::TakeFreeEntry(map);
  if (entry == nullptr) return E_OUTOFMEMORY;
  entry->hash = HashRegistryKey(key);
  entry->key = key;
  entry->value = value;
  registry_detail::LinkEntry(map, entry);
  return S_OK;
}

// The same on the registry a plug-in is given.
inline IUnknown* FindRegistryObject(CItemRegistry* registry, LPCOLESTR name) {
  return FindRegistryObject(RegistryNamedObjects(registry), name);
}
inline IUnknown* FindRegistryObject(CItemRegistry* registry, const IUnknown* key) {
  return FindRegistryObject(RegistryObjects(registry), key);
}
inline HRESULT AddRegistryObject(CItemRegistry* registry, LPCOLESTR name, IUnknown* value) {
  return AddRegistryObject(RegistryNamedObjects(registry), name, value);
}
inline HRESULT AddRegistryObject(CItemRegistry* registry, IUnknown* key, IUnknown* value) {
  return AddRegistryObject(RegistryObjects(registry), key, value);
}

}  // namespace kobsrv
