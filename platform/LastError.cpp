/*
 * Reads and writes errno directly, so an intervening C library call can replace the value.
 */
#include "platform/LastError.h"

#include <cerrno>

DWORD GetLastError() { return static_cast<DWORD>(errno); }

void SetLastError(DWORD error) { errno = static_cast<int>(error); }
