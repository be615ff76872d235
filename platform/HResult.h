// COM-style result codes shared by every subsystem. Negative means failure.
#pragma once

#include "Win32Types.h"

// Other compatibility headers often define these as macros; theirs come back
// at the end of this header.
#pragma push_macro("S_OK")
#pragma push_macro("S_FALSE")
#pragma push_macro("E_NOTIMPL")
#pragma push_macro("E_NOINTERFACE")
#pragma push_macro("E_POINTER")
#pragma push_macro("E_ABORT")
#pragma push_macro("E_FAIL")
#pragma push_macro("E_UNEXPECTED")
#pragma push_macro("E_ACCESSDENIED")
#pragma push_macro("E_HANDLE")
#pragma push_macro("E_OUTOFMEMORY")
#pragma push_macro("E_INVALIDARG")
#undef S_OK
#undef S_FALSE
#undef E_NOTIMPL
#undef E_NOINTERFACE
#undef E_POINTER
#undef E_ABORT
#undef E_FAIL
#undef E_UNEXPECTED
#undef E_ACCESSDENIED
#undef E_HANDLE
#undef E_OUTOFMEMORY
#undef E_INVALIDARG

namespace kobsrv {

// Codes with the top bit set become negative in a signed 32-bit HRESULT: 0x80004005 turns into
// -2147467259, which is what Failed tests for.
constexpr HRESULT MakeHResult(std::uint32_t bits) { return static_cast<HRESULT>(bits); }
// Zero and every positive code count as success, so S_FALSE passes too; a caller that must tell it
// from S_OK has to compare the value itself.
constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002u);
inline constexpr HRESULT E_POINTER = MakeHResult(0x80004003u);
inline constexpr HRESULT E_ABORT = MakeHResult(0x80004004u);
inline constexpr HRESULT E_FAIL = MakeHResult(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFFu);
// The codes that start with 0x8007 carry a Win32 error number in their low 16 bits: 0x8007000E
// holds 14, ERROR_OUTOFMEMORY, and 0x80070057 holds 87, ERROR_INVALID_PARAMETER. E_HANDLE holds 6,
// ERROR_INVALID_HANDLE, in the same way.
inline constexpr HRESULT E_ACCESSDENIED = MakeHResult(0x80070005u);
inline constexpr HRESULT E_HANDLE = MakeHResult(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057u);

}  // namespace kobsrv

#pragma pop_macro("S_OK")
#pragma pop_macro("S_FALSE")
#pragma pop_macro("E_NOTIMPL")
#pragma pop_macro("E_NOINTERFACE")
#pragma pop_macro("E_POINTER")
#pragma pop_macro("E_ABORT")
#pragma pop_macro("E_FAIL")
#pragma pop_macro("E_UNEXPECTED")
#pragma pop_macro("E_ACCESSDENIED")
#pragma pop_macro("E_HANDLE")
#pragma pop_macro("E_OUTOFMEMORY")
#pragma pop_macro("E_INVALIDARG")
