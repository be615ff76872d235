// The system's ANSI code page: the lead-byte test, case-insensitive comparison,
// white-space test and character search that all request-text scanning uses.
// 1252 is the default; KOBSRV_CODEPAGE selects another (932 is the double-byte
// example). Each operation has a form that takes the code page, for tests.
#pragma once

#include <string>

#include "platform/Win32Types.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_WINDOWS_1252 = 1252;
inline constexpr UINT CP_SHIFT_JIS = 932;

inline constexpr char kCodePageSetting[] = "KOBSRV_CODEPAGE";

// The ANSI code page: the one SetACP chose, else KOBSRV_CODEPAGE when it names
// a supported page, else 1252. The setting is read once, at the first call.
UINT GetACP();
// False, with a message naming the setting, when KOBSRV_CODEPAGE is set to
// anything but a supported page; a module refuses to start then.
bool CheckCodePageSetting(std::string* error);
// Replaces the ANSI code page for the rest of the process (tests, tools).
void SetACP(UINT codePage);

bool IsDBCSLeadByteEx(UINT codePage, BYTE byte);
bool IsDBCSLeadByte(BYTE byte);

// The character after the one at `text` (which may be two bytes); never past a NUL.
const char* CharNextExA(UINT codePage, const char* text);
char* CharNextA(char* text);
const char* CharNextA(const char* text);

// First occurrence of the single-byte character `c` that is not the trail byte
// of a double-byte character; null when there is none.
const char* MbsChrEx(UINT codePage, const char* text, char c);
char* MbsChr(char* text, char c);
const char* MbsChr(const char* text, char c);

// White space (space, \t, \n, \v, \f, \r) at the character that starts at `text`.
bool IsMbSpaceEx(UINT codePage, const char* text);
bool IsMbSpace(const char* text);

// Case-insensitive comparison in the code page: <0, 0 or >0 like strcmp. Only
// single-byte letters fold; the two bytes of a double-byte character compare as they are.
int CompareNoCaseEx(UINT codePage, const char* left, const char* right);
int lstrcmpiA(const char* left, const char* right);

int lstrlenA(const char* text);
