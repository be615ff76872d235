// String resources from which the error page is built, and the HTML escaping
// of the request text that a page shows.
#pragma once

#include <string>

#include "platform/Win32Types.h"

inline constexpr UINT IDS_ERROR_TITLE = 62161;  // one integer: the status
inline constexpr UINT IDS_ERROR_OTHER = 62162;  // one integer: the status
inline constexpr UINT IDS_ERROR_400 = 62163;    // one text: the query string (or path info)
inline constexpr UINT IDS_ERROR_401 = 62164;    // no placeholder
inline constexpr UINT IDS_ERROR_403 = 62165;    // no placeholder
inline constexpr UINT IDS_ERROR_404 = 62166;    // no placeholder
inline constexpr UINT IDS_ERROR_500 = 62167;    // no placeholder
inline constexpr UINT IDS_ERROR_501 = 62168;    // one text: the query string

inline constexpr int kErrorDetailBufferSize = 132;
inline constexpr int kErrorTitleFormatSize = 256;
inline constexpr int kErrorTitleLineSize = 512;

// `text` with &, <, >, " and ' replaced by character references.
std::string EscapeHtml(const char* text);
