#include "platform/Library.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A plain buffer: a thread-local with a destructor would keep a loaded module
// from ever being unloaded (and trips the leak checker's thread scan).
thread_local char lastLoadError[512];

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

std::string ProgramPath() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  return std::string(exe, static_cast<size_t>(n));
}

// The file mapped at `address` as the kernel names it: an absolute path,
// whatever the working directory is now. Empty when it cannot say.
std::string MappedFileAt(const void* address) {
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return {};
  const auto wanted = reinterpret_cast<std::uintptr_t>(address);
  std::string path;
  char line[PATH_MAX + 256];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    int nameAt = 0;
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %*s %*s %*s %*s %n", &start, &end, &nameAt) < 2) continue;
    if (wanted < start || wanted >= end || nameAt == 0) continue;
    path = line + nameAt;
    if (!path.empty() && path.back() == '\n') path.pop_back();
    break;
  }
  std::fclose(maps);
  // A file replaced or removed since it was loaded has no path to give.
  if (path.empty() || path.front() != '/' || path.ends_with(" (deleted)")) return {};
  return path;
}

// The path of a loaded object. The loader keeps the name it was given, which
// may be relative to a working directory that has changed since.
std::string LoadedPath(const struct link_map* map) {
  if (map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0') return {};
  if (map->l_name[0] == '/') return map->l_name;
  std::string path = MappedFileAt(map->l_ld);
  if (path.empty()) {
    char resolved[PATH_MAX];
    if (realpath(map->l_name, resolved) != nullptr) path = resolved;
  }
  return path;
}

// Directory of the object this code is linked into (the module, or a program).
std::string OwnDirectory() {
  Dl_info info;
  struct link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(&OwnDirectory), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) {
    return {};
  }
  const bool program = map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0';
  const std::string path = program ? ProgramPath() : LoadedPath(map);
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

HMODULE LoadLibraryA(const char* fileName) {
  if (fileName == nullptr) return nullptr;
  HMODULE module = nullptr;
  // A bare name is looked for beside this module first, as its $ORIGIN run
  // path would; done here because a sanitizer's dlopen hook hides the caller.
  if (std::strchr(fileName, '/') == nullptr) {
    const std::string directory = OwnDirectory();
    const std::string beside = directory + "/" + fileName;
    if (!directory.empty() && access(beside.c_str(), F_OK) == 0) module = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
  }
  if (module == nullptr) module = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* message = dlerror();
    std::snprintf(lastLoadError, sizeof lastLoadError, "%s", message ? message : "unknown loader error");
  }
  return module;
}

BOOL FreeLibrary(HMODULE module) { return module != nullptr && dlclose(module) == 0 ? TRUE : FALSE; }

FARPROC GetProcAddress(HMODULE module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  void* symbol = dlsym(module, name);
  return reinterpret_cast<FARPROC>(symbol);
}

const char* GetLibraryError() { return lastLoadError; }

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
    path = ProgramPath();
  } else {
    struct link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0) return 0;
    path = LoadedPath(map);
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

const void* LibraryBaseOf(const void* address) {
  Dl_info info;
  if (address == nullptr || dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}
