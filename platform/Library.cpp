#include "platform/Library.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

thread_local std::string lastLoadError;

// Identifies a loaded object by its base address; kept as the module handle.
struct Match {
  const char* fileName;
  HMODULE found;
};

const char* BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

int FindByName(struct dl_phdr_info* info, size_t, void* data) {
  auto* match = static_cast<Match*>(data);
  if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
  if (std::strcmp(BaseName(info->dlpi_name), match->fileName) != 0) return 0;
  // RTLD_NOLOAD gives a handle for an object already loaded without loading anything.
  match->found = dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD);
  if (match->found) dlclose(match->found);  // keep no extra reference
  return match->found ? 1 : 0;
}

}  // namespace

HMODULE LoadLibraryA(const char* fileName) {
  if (fileName == nullptr) return nullptr;
  HMODULE module = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* message = dlerror();
    lastLoadError = message ? message : "unknown loader error";
  }
  return module;
}

BOOL FreeLibrary(HMODULE module) { return module != nullptr && dlclose(module) == 0 ? TRUE : FALSE; }

FARPROC GetProcAddress(HMODULE module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  void* symbol = dlsym(module, name);
  return reinterpret_cast<FARPROC>(symbol);
}

const char* GetLibraryError() { return lastLoadError.c_str(); }

HMODULE GetModuleHandleA(const char* fileName) {
  if (fileName == nullptr) return dlopen(nullptr, RTLD_NOW);
  Match match{fileName, nullptr};
  dl_iterate_phdr(FindByName, &match);
  return match.found;
}

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) {
  if (buffer == nullptr || size == 0) return 0;
  std::string path;
  if (module == nullptr || module == dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD)) {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return 0;
    path.assign(exe, static_cast<size_t>(n));
  } else {
    struct link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) return 0;
    path = map->l_name;
  }
  if (path.empty()) return 0;
  if (path.size() >= size) {
    std::memcpy(buffer, path.data(), size - 1);
    buffer[size - 1] = '\0';
    return size;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}
