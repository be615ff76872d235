// The plug-ins' own copy of the code that looks names up in, and adds them to,
// the registry's named map, in place and keeping the map's invariants. Every
// plug-in that shares a name must hash it the same way: HashObjectName.
// Takes no lock: the module calls plug-ins one at a time.
#pragma once

#include <cstdint>

#include "Server/ChainedMap.h"
#include "platform/Com.h"

// FNV-1a over the UTF-16 code units of `name` (up to its NUL).
std::uint32_t HashObjectName(LPCOLESTR name);

// The object stored under `name`, without a new reference; null when none.
IUnknown* FindNamedObject(const NamedObjectMap& map, LPCOLESTR name);

// Stores `value` under a copy of `name`. On success the map owns the copy and
// the reference that the caller passes in. Failures: E_INVALIDARG (null or a
// name already present), E_OUTOFMEMORY. On failure the caller keeps its reference.
HRESULT InsertNamedObject(NamedObjectMap& map, LPCOLESTR name, IUnknown* value);
