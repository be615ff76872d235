// CItemRegistry: the shared objects that the item server lends to both item
// plug-ins (the second argument of every GetServerItemTransceiver call). The
// plug-ins work on the maps in place, through Server/RegistryLookup.h; the
// registry only creates them and, at the end, releases everything in them.
// Takes no lock: callers serialise. Plug-ins never make or destroy one, so
// nothing of this class leaves the module.
#pragma once

#include "Server/ChainedMap.h"
#include "Server/RegistryLookup.h"

namespace kobsrv {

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

  // In the order of ItemRegistryLayout, the plug-ins' view.
  ObjectMap objectMap;            // interface pointer -> interface pointer
  NamedObjectMap namedObjectMap;  // name (owned BSTR) -> interface pointer
};

static_assert(sizeof(CItemRegistry) == sizeof(ItemRegistryLayout), "the plug-ins' view of the registry differs");

}  // namespace kobsrv
