/*
 * Wraps anonymous private mappings; the same byte count must be given to both calls.
 */
#include "platform/PageMemory.h"

#include <sys/mman.h>

void* MapPages(std::size_t bytes) {
  void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  // mmap reports failure as MAP_FAILED, which is not null.
  return pages == MAP_FAILED ? nullptr : pages;
}

void UnmapPages(void* pages, std::size_t bytes) {
  if (pages != nullptr) munmap(pages, bytes);
}
