/*
 * Opens registry keys by reading the whole file into a store and copying the wanted key into a
 * heap handle, which queries then read without touching the file. An open handle therefore keeps
 * the values it was opened with, and later changes show only after opening the key again. The two
 * roots are fixed values, not heap objects, so querying one opens a temporary handle first. Each
 * opened handle belongs to the caller until RegCloseKey.
 */
#include "platform/Registry.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/RegistryFile.h"

struct RegistryKeyHandle {
  RegistryKey key;
};

namespace {

// The path an HKEY stands for; null for a handle that is neither a root nor open.
const std::string* BasePath(HKEY key) {
  static const std::string currentUser = kRootCurrentUser;
  static const std::string classesRoot = kRootClassesRoot;
  if (key == HKEY_CURRENT_USER) return &currentUser;
  if (key == HKEY_CLASSES_ROOT) return &classesRoot;
  if (key == nullptr) return nullptr;
  return &key->key.path;
}

// Root handles are made-up addresses, so they must be told apart before a handle is followed or
// deleted.
bool IsRoot(HKEY key) { return key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT; }

// RegOpenKeyExA's work; may throw std::bad_alloc, leaving nothing open.
LONG OpenKey(HKEY key, const char* subKey, HKEY* result) {
  const std::string* base = BasePath(key);
  if (base == nullptr) return ERROR_INVALID_HANDLE;
  std::string wanted = *base;
  if (subKey != nullptr && subKey[0] != '\0') wanted += std::string("\\") + subKey;
  std::string path;
  if (!CRegistryStore::CanonicalKeyPath(wanted, &path)) return ERROR_FILE_NOT_FOUND;

  CRegistryStore store;
  std::string error;
  const std::string file = GetRegistryFilePath();
  if (file.empty() || !LoadRegistryFile(file, &store, &error)) return ERROR_FILE_NOT_FOUND;
  // A root opens even if the store has no key for it.
  const bool root = path == kRootCurrentUser || path == kRootClassesRoot;
  if (!root && !store.KeyExists(path)) return ERROR_FILE_NOT_FOUND;

  // Held by unique_ptr until the end, so that a copy that throws frees the handle.
  auto handle = std::make_unique<RegistryKeyHandle>();
  if (const RegistryKey* found = store.FindKey(path)) handle->key = *found;
  // Set even when FindKey gave nothing, since opening a subkey below this handle builds on its
  // path.
  handle->key.path = path;
  *result = handle.release();
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD, REGSAM, HKEY* result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  // A Win32 call reports a lack of memory; it never throws.
  try {
    return OpenKey(key, subKey, result);
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

LONG RegCloseKey(HKEY key) {
  if (key == nullptr) return ERROR_INVALID_HANDLE;
  if (!IsRoot(key)) delete key;
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize) {
  if (reserved != nullptr || (data != nullptr && dataSize == nullptr)) return ERROR_INVALID_PARAMETER;
  if (key == nullptr) return ERROR_INVALID_HANDLE;
  if (IsRoot(key)) {
    // A root's own values: open it to read them.
    HKEY opened = nullptr;
    // The handle opened here is not a root, so the query below goes no deeper.
    const LONG rc = RegOpenKeyExA(key, nullptr, 0, KEY_QUERY_VALUE, &opened);
    if (rc != ERROR_SUCCESS) return rc;
    const LONG read = RegQueryValueExA(opened, valueName, reserved, type, data, dataSize);
    RegCloseKey(opened);
    return read;
  }
  const RegistryValue* value = CRegistryStore::FindValue(key->key, valueName ? valueName : "");
  if (value == nullptr) return ERROR_FILE_NOT_FOUND;
  if (type != nullptr) *type = value->type;
  const auto size = static_cast<DWORD>(value->data.size());
  if (dataSize == nullptr) return ERROR_SUCCESS;
  if (data == nullptr) {
    *dataSize = size;
    return ERROR_SUCCESS;
  }
  // A 10-byte value with *dataSize 4 copies nothing, sets *dataSize to 10 and returns
  // ERROR_MORE_DATA.
  if (size > *dataSize) {
    *dataSize = size;
    return ERROR_MORE_DATA;
  }
  if (size > 0) std::memcpy(data, value->data.data(), size);
  *dataSize = size;
  return ERROR_SUCCESS;
}
