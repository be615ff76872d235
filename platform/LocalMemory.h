// LocalAlloc/LocalFree over the C heap, for the few records the design places
// in zero-filled local memory.
#pragma once

#include "platform/Win32Types.h"

inline constexpr UINT LMEM_FIXED = 0x0000;
inline constexpr UINT LMEM_ZEROINIT = 0x0040;
inline constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

using HLOCAL = void*;

// Null when the heap has no memory.
HLOCAL LocalAlloc(UINT flags, std::size_t bytes);
// Returns null on success, as the Win32 call does.
HLOCAL LocalFree(HLOCAL block);
