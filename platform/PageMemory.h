// Memory mapped from the kernel page by page, for large blocks that should
// leave the process the moment they are given back instead of staying in the
// C heap's arenas.
#pragma once

#include <cstddef>

// `bytes` of zeroed memory, resident at once (they are about to be written
// whole), page-aligned. Null when the system has no memory.
void* MapPages(std::size_t bytes);
// Gives back what MapPages(bytes) returned.
void UnmapPages(void* pages, std::size_t bytes);
