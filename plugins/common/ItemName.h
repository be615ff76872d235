// The rules an item name from a client must meet before any file is touched.
// Pure text logic; the file system's own answer (symbolic links) is checked
// again on the opened object (ItemFiles.h).
#pragma once

#include <string>
#include <string_view>

#include "platform/HResult.h"

// Turns `name` into a path relative to the item root. A folder name ends in
// '/', which is dropped; "/" alone names the root itself ("."). Failures:
// ITEM_E_OUTSIDE_ROOT for an absolute name or a ".." segment;
// STG_E_INVALIDNAME for an empty name, one too long, a control byte (NUL
// included), an empty or "." segment, or a file name ending in '/' (folder
// names must). ITEM_E_OUTSIDE_ROOT wins when both apply.
HRESULT CheckItemName(std::string_view name, bool folder, std::string* relativePath);

// True when `name` ends in '/': the first-chance plug-in serves it.
bool IsFolderName(std::string_view name);
