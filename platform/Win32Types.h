// Fixed-width stand-ins for the Win32 base types. The design's wire formats and
// result codes are 32-bit; pointer-sized values use this build's pointer width.
//
// This header and the other contract headers are the plug-in kit (installed as
// <kobsrv/platform/...> and <kobsrv/Server/...>). Their names live in
// namespace kobsrv, so that they meet no other compatibility header's; a
// translation unit that defines KOBSRV_GLOBAL_NAMES, as every one of this tree
// does, sees them as global names as well.
#pragma once

#if __cplusplus < 202002L
#error "the KOBSrv headers need C++20 (-std=c++20)"
#endif
#ifndef __GXX_ABI_VERSION
#error "KOBSrv's interfaces are virtual tables of the Itanium C++ ABI: build with g++ or clang++"
#endif

#include <cstddef>
#include <cstdint>

// Other compatibility headers often define these as macros; theirs come back
// at the end of this header.
#pragma push_macro("TRUE")
#pragma push_macro("FALSE")
#pragma push_macro("MAX_PATH")
#undef TRUE
#undef FALSE
#undef MAX_PATH

namespace kobsrv {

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

}  // namespace kobsrv

#pragma pop_macro("TRUE")
#pragma pop_macro("FALSE")
#pragma pop_macro("MAX_PATH")

#ifdef KOBSRV_GLOBAL_NAMES
// Every kit header includes this one, so this reaches all of their names.
using namespace kobsrv;
#endif
