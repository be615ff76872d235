// The plug-ins' view of the registry object lent to them: its layout is the
// interface (a table pointer, then the two maps), so a plug-in reaches the maps
// through this view rather than through the class the module compiles.
#pragma once

#include "Server/ChainedMap.h"
#include "Server/ItemRegistry.h"

struct RegistryLayout {
  void* virtualTable;
  ObjectMap objectMap;
  NamedObjectMap namedObjectMap;
};

static_assert(sizeof(RegistryLayout) == sizeof(CItemRegistry), "the registry's layout changed");

inline NamedObjectMap& NamedObjectsOf(CItemRegistry* registry) {
  return reinterpret_cast<RegistryLayout*>(registry)->namedObjectMap;
}
