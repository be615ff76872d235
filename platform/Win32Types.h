// Fixed-width stand-ins for the Win32 base types. The design's wire formats and
// result codes are 32-bit; pointer-sized values use this build's pointer width.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using BOOL = std::int32_t;
using HRESULT = std::int32_t;
using LPVOID = void*;
using LPCVOID = const void*;
using LPDWORD = DWORD*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPBYTE = BYTE*;
using HMODULE = void*;
using UINT_PTR = std::uintptr_t;
using ULONG_PTR = std::uintptr_t;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// Longest path the design's fixed buffers hold, terminating NUL included.
inline constexpr DWORD MAX_PATH = 260;
