// Results the client meets: the plug-ins' and the module's codes on the wire,
// and a few of its own for what happens on the way (never on the wire).
#pragma once

#include <string>

#include "platform/HResult.h"

inline constexpr HRESULT CLIENT_E_TRANSPORT = MakeHResult(0x80040320u);     // no HTTP exchange happened
inline constexpr HRESULT CLIENT_E_HTTP_STATUS = MakeHResult(0x80040321u);   // a status other than 200
inline constexpr HRESULT CLIENT_E_NO_REPLY = MakeHResult(0x80040322u);      // 200 with no reply message
inline constexpr HRESULT CLIENT_E_BAD_REPLY = MakeHResult(0x80040323u);     // a reply that is not whole
inline constexpr HRESULT CLIENT_E_ITEM_CHANGED = MakeHResult(0x80040324u);  // ended before its size
inline constexpr HRESULT CLIENT_E_INTERRUPTED = MakeHResult(0x80040325u);   // SIGINT or SIGTERM came
inline constexpr HRESULT CLIENT_E_OUTPUT = MakeHResult(0x80040326u);        // the output took no more

// "0x80030002 FACILITY_STORAGE STG_E_FILENOTFOUND: no such item", with the
// names that the module's error log uses and, for the item protocol's own
// codes, their names and meaning.
std::string DescribeResultCode(HRESULT result);
// The code and its names alone: "0x80030002 FACILITY_STORAGE STG_E_FILENOTFOUND".
std::string ResultCodeName(HRESULT result);
// What the code means to a user ("no such item"); empty for a code the client does not know.
std::string ResultMeaning(HRESULT result);
