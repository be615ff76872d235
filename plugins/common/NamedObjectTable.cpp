#include "plugins/common/NamedObjectTable.h"

#include "Server/RegistryLookup.h"

// The kit's map code, so that these plug-ins and those of other authors hash
// and store names alike.
std::uint32_t HashObjectName(LPCOLESTR name) { return HashRegistryName(name); }

IUnknown* FindNamedObject(const NamedObjectMap& map, LPCOLESTR name) { return FindRegistryObject(map, name); }

HRESULT InsertNamedObject(NamedObjectMap& map, LPCOLESTR name, IUnknown* value) {
  return AddRegistryObject(map, name, value);
}
