// The plug-ins' file-system layer: the only place that calls the POSIX file
// functions. Items are opened relative to the item root's descriptor, and
// every opened object is checked to lie below the root before it is used.
#pragma once

#include <cstdint>
#include <string>

#include "platform/HResult.h"
#include "protocol/ItemProtocol.h"

// Owns one file descriptor.
class CFileDescriptor {
 public:
  CFileDescriptor() = default;
  explicit CFileDescriptor(int fd) : fd_(fd) {}
  ~CFileDescriptor() { Reset(); }
  CFileDescriptor(CFileDescriptor&& other) noexcept : fd_(other.Release()) {}
  CFileDescriptor& operator=(CFileDescriptor&& other) noexcept;
  CFileDescriptor(const CFileDescriptor&) = delete;
  CFileDescriptor& operator=(const CFileDescriptor&) = delete;

  int Get() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  int Release();
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Opens the folder `path` as an item root: `root` gets a descriptor that
// only names it. Failure: STG_E_PATHNOTFOUND when it is missing or no folder.
HRESULT OpenItemRoot(const char* path, CFileDescriptor* root);

// How an open makes sure that what it reached lies below the root. Both
// refuse and allow exactly the same names.
enum class ContainmentCheck {
  // The kernel resolves the name without leaving the root (openat2 with
  // RESOLVE_BENEATH), where it can; a walk it refuses, and every open on a
  // kernel without openat2, is decided as kReadBack decides it.
  kKernel,
  // Links are followed freely and the paths that /proc/self/fd gives for the
  // object and the root are compared.
  kReadBack,
};

// Whether the kernel resolves names beneath a folder itself: false once
// openat2 has been found missing.
bool KernelResolvesBeneath();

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
