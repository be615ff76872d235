// The plug-ins' view of the registry object lent to them: its layout is the
// interface, so a plug-in reaches the maps through the kit's view
// (Server/RegistryLookup.h) rather than through the class the module compiles.
#pragma once

#include "Server/RegistryLookup.h"

inline NamedObjectMap& NamedObjectsOf(CItemRegistry* registry) { return RegistryNamedObjects(registry); }
