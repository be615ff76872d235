// The COM conventions the system relies on: GUIDs, IUnknown and IMalloc with
// their slot order. Plug-ins built separately include this header as it is.
// The interfaces are C++ classes whose virtual tables are the binary contract,
// so a plug-in is built with the same C++ ABI (Itanium, as g++ and clang++ use).
#pragma once

#include "HResult.h"
#include "Win32Types.h"

// Some compatibility headers make this a macro; theirs comes back at the end.
#pragma push_macro("IsEqualGUID")
#undef IsEqualGUID

namespace kobsrv {

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

constexpr bool IsEqualGUID(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IMalloc = {0x00000002, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Slots: QueryInterface, AddRef, Release.
class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

// Slots after IUnknown's: Alloc, Realloc, Free, GetSize, DidAlloc, HeapMinimize.
// Sizes are 32-bit, as the design's wire formats are.
class IMalloc : public IUnknown {
 public:
  virtual void* Alloc(ULONG cb) = 0;
  virtual void* Realloc(void* pv, ULONG cb) = 0;
  virtual void Free(void* pv) = 0;
  virtual ULONG GetSize(void* pv) = 0;
  virtual int DidAlloc(void* pv) = 0;
  virtual void HeapMinimize() = 0;

 protected:
  ~IMalloc() = default;
};

// Wide text of the COM interfaces: UTF-16 code units, as on the original platform.
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
// A length-prefixed UTF-16 string (see platform/Bstr.h).
using BSTR = OLECHAR*;

}  // namespace kobsrv

#pragma pop_macro("IsEqualGUID")
