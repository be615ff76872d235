// Memory taken from the system outside operator new: LocalAlloc/LocalFree
// over the C heap, for the few records the design places in zero-filled local
// memory, and page mappings from the kernel, for large blocks that should
// leave the process the moment they are given back instead of staying in the
// C heap's arenas; and how much of a process's memory is resident, for the
// load programs that watch the host's.
#pragma once

#include <cstddef>
#include <string>

#include "platform/Win32Types.h"

inline constexpr UINT LMEM_FIXED = 0x0000;
inline constexpr UINT LMEM_ZEROINIT = 0x0040;
inline constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

using HLOCAL = void*;

// Null when the heap has no memory.
HLOCAL LocalAlloc(UINT flags, std::size_t bytes);
// Returns null on success, as the Win32 call does.
HLOCAL LocalFree(HLOCAL block);

// `bytes` of zeroed memory, resident at once (they are about to be written
// whole), page-aligned. Null when the system has no memory.
void* MapPages(std::size_t bytes);
// Gives back what MapPages(bytes) returned.
void UnmapPages(void* pages, std::size_t bytes);

// The resident size in bytes of the process `pid` ("self" for this one), from
// the kernel's status of it; -1 when that can't be read.
long ResidentBytes(const std::string& pid);
