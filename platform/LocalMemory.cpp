/*
 * Maps the local-memory calls onto calloc, malloc and free.
 */
#include "platform/LocalMemory.h"

#include <cstdlib>

HLOCAL LocalAlloc(UINT flags, std::size_t bytes) {
  // malloc(0) may return null, which a caller would take for lack of memory.
  if (bytes == 0) bytes = 1;
  return (flags & LMEM_ZEROINIT) ? std::calloc(1, bytes) : std::malloc(bytes);
}

HLOCAL LocalFree(HLOCAL block) {
  std::free(block);
  return nullptr;
}
