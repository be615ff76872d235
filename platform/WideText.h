// Conversion between the COM interfaces' wide text (UTF-16) and 8-bit text in
// a code page, in the manner of the Win32 calls, over iconv. CP_ACP stands for
// the system's ANSI code page (platform/CodePage.h).
#pragma once

#include "platform/Com.h"
#include "platform/Win32Types.h"

// Converts `wideLength` units of `wide` (-1: up to and including its NUL) into
// `out` (`outSize` bytes; 0: only report the bytes needed). A character that
// the code page lacks becomes `defaultChar` (null: '?') and sets *usedDefault.
// Returns the bytes written (or needed); 0 on failure with the last error set:
// ERROR_INSUFFICIENT_BUFFER when `out` is too small (its contents undefined),
// ERROR_INVALID_PARAMETER for bad arguments or an unknown code page.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCOLESTR wide, int wideLength, char* out, int outSize,
                        const char* defaultChar, BOOL* usedDefault);

// The reverse, in UTF-16 units; bytes that form no character become U+FFFD.
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* narrow, int narrowLength, LPOLESTR out, int outSize);
