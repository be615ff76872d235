// Reading the registry in the Win32 manner. The registry is the text file of
// platform/RegistryFile.h; each open reads the file afresh and the key handle
// holds a copy of the key's values. A file that can't be read or is malformed
// reads as an empty registry: every key is missing.
#pragma once

#include "platform/LastError.h"
#include "platform/RegistryStore.h"
#include "platform/Win32Types.h"

struct RegistryKeyHandle;
using HKEY = RegistryKeyHandle*;
using REGSAM = DWORD;

inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u));
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u));

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_READ = 0x20019;

// Opens `subKey` (null or empty: `key` itself) below a root or an open key.
// ERROR_SUCCESS with *result to be closed by RegCloseKey; ERROR_FILE_NOT_FOUND
// when there is no such key.
LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM desired, HKEY* result);
LONG RegCloseKey(HKEY key);

// Reads value `valueName` (null or empty: the default value). With `data`
// null, reports the size in *dataSize. When the value is larger than *dataSize:
// ERROR_MORE_DATA and *dataSize the size needed. ERROR_FILE_NOT_FOUND when the
// key has no such value.
LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize);
