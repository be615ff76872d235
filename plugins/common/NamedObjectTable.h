// The plug-ins' view of the registry object lent to them, and their copy of
// the code that looks names up in, and adds them to, its named map, in place
// and keeping the map's invariants. The registry's layout is the interface,
// so a plug-in reaches the maps through the kit's view (Server/RegistryLookup.h)
// rather than through the class the module compiles, and hashes and stores
// names as the plug-ins of other authors do. Every plug-in that shares a name
// must hash it the same way: HashObjectName.
// Takes no lock: the module calls plug-ins one at a time.
#pragma once

#include <cstdint>

#include "Server/ChainedMap.h"
#include "Server/RegistryLookup.h"
#include "platform/Com.h"

inline NamedObjectMap& NamedObjectsOf(CItemRegistry* registry) { return RegistryNamedObjects(registry); }

// FNV-1a over the UTF-16 code units of `name` (up to its NUL).
inline std::uint32_t HashObjectName(LPCOLESTR name) { return HashRegistryName(name); }

// The object stored under `name`, without a new reference; null when none.
inline IUnknown* FindNamedObject(const NamedObjectMap& map, LPCOLESTR name) { return FindRegistryObject(map, name); }

// Stores `value` under a copy of `name`. On success the map owns the copy and
// the reference that the caller passes in. Failures: E_INVALIDARG (null or a
// name already present), E_OUTOFMEMORY. On failure the caller keeps its reference.
inline HRESULT InsertNamedObject(NamedObjectMap& map, LPCOLESTR name, IUnknown* value) {
  return AddRegistryObject(map, name, value);
}
