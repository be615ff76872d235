// The calling thread's last error. It lives in errno, which the C library keeps
// per thread and shares across every shared object of the process, so a host
// and the module it loads see the same value, as with the Win32 call.
#pragma once

#include <cerrno>

#include "platform/Win32Types.h"

// Win32 error codes that the stand-ins return or leave as the last error.
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_OUTOFMEMORY = 14;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr LONG ERROR_BUFFER_OVERFLOW = 111;
inline constexpr LONG ERROR_NO_UNICODE_TRANSLATION = 1113;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_ENVVAR_NOT_FOUND = 203;
inline constexpr DWORD WSAECONNRESET = 10054;

inline DWORD GetLastError() { return static_cast<DWORD>(errno); }
inline void SetLastError(DWORD error) { errno = static_cast<int>(error); }
