// Checks the invariants that every user of a registry map keeps.
#pragma once

#include "Server/ChainedMap.h"

// Empty when they hold, else what is wrong.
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
