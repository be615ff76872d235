// The item protocol's side of the files below the item root: which objects
// an item may be, and the result codes and listing format the plug-ins send.
// The file access itself, and the check that an object lies below the root,
// are platform/FileBeneath.
#pragma once

#include <cstdint>
#include <string>

#include "platform/FileBeneath.h"
#include "platform/HResult.h"
#include "protocol/ItemProtocol.h"

// Opens the folder `path` as an item root: `root` gets a descriptor that
// only names it. Failure: STG_E_PATHNOTFOUND when it is missing or no folder.
HRESULT OpenItemRoot(const char* path, CFileDescriptor* root);

// Opens `relativePath` (already through CheckItemName) below `rootFd` for
// reading. Nothing outside the root is opened for reading, whatever links
// the path passes. `folder`: the item must be a folder, else a regular file.
// Failures: ITEM_E_OUTSIDE_ROOT, STG_E_FILENOTFOUND, ITEM_E_IS_FOLDER,
// ITEM_E_NOT_FOLDER, ITEM_E_NOT_REGULAR, STG_E_ACCESSDENIED,
// STG_E_INVALIDNAME, STG_E_TOOMANYOPENFILES.
HRESULT OpenBeneath(int rootFd, const std::string& relativePath, bool folder, CFileDescriptor* item,
                    ContainmentCheck check = ContainmentCheck::kKernel);

// Size and modification time of an open item (`type` left 0).
HRESULT StatItem(int fd, ItemStat* stat);

// Up to `length` bytes at `offset`; fewer only at the end of the file.
HRESULT ReadItemAt(int fd, std::uint64_t offset, std::uint32_t length, unsigned char* out, std::uint32_t* got);

// The listing of an open folder, one line per entry sorted by name:
// "<t> <size> <modified> <name>\n", t being f (file), d (folder, name ends in
// '/'), l (symbolic link) or o (other), size in bytes for files (else 0),
// modified as YYYY-MM-DDTHH:MM:SSZ. Entries whose names hold a control byte
// are left out, since no item name can reach them.
HRESULT ListFolder(int folderFd, std::string* listing);
