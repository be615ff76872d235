// CItemRegistry: the shared objects that the item server lends to both item
// plug-ins (the second argument of every GetServerItemTransceiver call). The
// plug-ins work on the maps in place; the registry only creates them and, at
// the end, releases everything in them. Takes no lock: callers serialise.
#pragma once

#include "Server/ChainedMap.h"

class CItemRegistry {
 public:
  static constexpr std::uint32_t kBucketCount = 128;

  // Both maps with 128 buckets; no memory is taken.
  CItemRegistry();
  // Runs ReleaseAll.
  virtual ~CItemRegistry();
  CItemRegistry(const CItemRegistry&) = delete;
  CItemRegistry& operator=(const CItemRegistry&) = delete;

  // Releases every object and frees every name the maps hold, frees their
  // storage, and leaves both maps empty and usable at their bucket count.
  void ReleaseAll();

  ObjectMap objectMap;            // interface pointer -> interface pointer
  NamedObjectMap namedObjectMap;  // name (owned BSTR) -> interface pointer
};
