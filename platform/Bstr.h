// BSTR: a UTF-16 string with its byte length stored in the 32-bit word before
// the first character and a terminating NUL after the last. Made and freed on
// the C heap, which the module shares with its plug-ins.
#pragma once

#include "platform/Com.h"

// Null when `text` is null or the heap has no memory.
BSTR SysAllocString(LPCOLESTR text);
// `length` characters from `text` (null: left uninitialised but terminated).
BSTR SysAllocStringLen(LPCOLESTR text, UINT length);
void SysFreeString(BSTR text);
// Characters, without the terminating NUL; 0 for null.
UINT SysStringLen(BSTR text);
// Frees memory handed out by COM-style calls such as ProgIDFromCLSID.
void CoTaskMemFree(void* block);
void* CoTaskMemAlloc(std::size_t bytes);
