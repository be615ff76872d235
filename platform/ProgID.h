// ProgIDFromCLSID: the programmatic name registered for a class, from the
// default value of HKEY_CLASSES_ROOT\CLSID\{...}\ProgID.
#pragma once

#include "platform/Com.h"

inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154u);
inline constexpr HRESULT REGDB_E_READREGDB = MakeHResult(0x80040150u);

// On success *progId is a new wide text that the caller frees with
// CoTaskMemFree. REGDB_E_CLASSNOTREG when the class has no ProgID text;
// E_INVALIDARG for a null output.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);
