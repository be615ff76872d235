// A registry object laid out as the module lays out its own (a table pointer,
// then the two maps with 128 buckets), torn down the way the module tears its
// down: values, then names, then storage. Stands in for the module's registry
// in plug-in tests until that one is part of the tree.
#pragma once

#include "Server/ChainedMap.h"
#include "Server/ItemRegistry.h"

class CTestRegistry {
 public:
  CTestRegistry();
  virtual ~CTestRegistry();
  CTestRegistry(const CTestRegistry&) = delete;
  CTestRegistry& operator=(const CTestRegistry&) = delete;

  void ReleaseAll();
  // What the plug-ins receive.
  CItemRegistry* AsRegistry() { return reinterpret_cast<CItemRegistry*>(this); }

  ObjectMap objectMap;
  NamedObjectMap namedObjectMap;
};

static_assert(sizeof(CTestRegistry) == sizeof(CItemRegistry));

// Checks a map's invariants; empty when they hold, else what is wrong.
template <typename Key>
const char* CheckMapInvariants(const ChainedMap<Key>& map) {
  if (map.entryCount != 0 && map.buckets == nullptr) return "entries but no buckets";
  std::int32_t reachable = 0;
  if (map.buckets != nullptr) {
    for (std::uint32_t b = 0; b < map.bucketCount; ++b) {
      for (auto* entry = map.buckets[b]; entry != nullptr; entry = entry->nextEntry) {
        if (entry->hash % map.bucketCount != b) return "entry in the wrong bucket";
        ++reachable;
      }
    }
  }
  return reachable == map.entryCount ? "" : "entryCount differs from the entries reachable";
}
