#include "platform/SystemMemory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <fstream>

// The leak checker scans the C heap, globals and stacks, not pages mapped
// here: a pointer kept inside mapped pages (a pool's list links, say) would
// look to it like no pointer at all. Such pages are told to it as roots.
#if defined(__SANITIZE_ADDRESS__)
#define KOB_TELL_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define KOB_TELL_LEAK_CHECKER 1
#endif
#endif
#if defined(KOB_TELL_LEAK_CHECKER)
#include <sanitizer/lsan_interface.h>
#endif

HLOCAL LocalAlloc(UINT flags, std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  return (flags & LMEM_ZEROINIT) ? std::calloc(1, bytes) : std::malloc(bytes);
}

HLOCAL LocalFree(HLOCAL block) {
  std::free(block);
  return nullptr;
}

void* MapPages(std::size_t bytes) {
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (pages == MAP_FAILED) return nullptr;
#if defined(KOB_TELL_LEAK_CHECKER)
  __lsan_register_root_region(pages, bytes);
#endif
  return pages;
}

void UnmapPages(void* pages, std::size_t bytes) {
  if (pages == nullptr) return;
#if defined(KOB_TELL_LEAK_CHECKER)
  __lsan_unregister_root_region(pages, bytes);
#endif
  munmap(pages, bytes);
}

long ResidentBytes(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return -1;
}
