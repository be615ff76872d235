// The calling thread's last error. It lives in errno, which the C library keeps
// per thread and shares across every shared object of the process, so a host
// and the module it loads see the same value, as with the Win32 call.
#pragma once

#include "platform/Win32Types.h"

inline constexpr DWORD WSAECONNRESET = 10054;

DWORD GetLastError();
void SetLastError(DWORD error);
