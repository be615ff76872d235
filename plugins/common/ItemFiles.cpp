#include "plugins/common/ItemFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/CalendarTime.h"

namespace {

HRESULT ResultFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return STG_E_FILENOTFOUND;
    case ENOTDIR:
      return STG_E_FILENOTFOUND;
    case EACCES:
    case EPERM:
    case ELOOP:
      return STG_E_ACCESSDENIED;
    case EMFILE:
    case ENFILE:
      return STG_E_TOOMANYOPENFILES;
    case ENAMETOOLONG:
      return STG_E_INVALIDNAME;
    case ENOMEM:
      return E_OUTOFMEMORY;
    default:
      return STG_E_READFAULT;
  }
}

// ENOTDIR depends on what was asked for: with a folder wanted it becomes ITEM_E_NOT_FOLDER, while
// for a file it falls through to STG_E_FILENOTFOUND.
HRESULT NameFailure(int error, bool folder) {
  // kOutsideRoot is NameBeneath's own answer and has to be caught before the errno mapping.
  if (error == kOutsideRoot) return ITEM_E_OUTSIDE_ROOT;
  if (folder && error == ENOTDIR) return ITEM_E_NOT_FOLDER;
  return ResultFromErrno(error);
}

// This is the same range that CheckItemName refuses, so the two must change together. It also
// keeps '\n' out of names, which would split a listing line.
bool HasControlByte(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

char TypeLetter(FileType type) {
  switch (type) {
    case FileType::kRegular:
      return 'f';
    case FileType::kFolder:
      return 'd';
    case FileType::kLink:
      return 'l';
    case FileType::kOther:
      break;
  }
  return 'o';
}

std::string ListingLine(const FolderEntry& entry) {
  const char type = TypeLetter(entry.status.type);
  const std::string modified = UtcTimeText(entry.status.mtimeSeconds);
  char head[96];
  std::snprintf(head, sizeof head, "%c %llu %s ", type,
                type == 'f' ? static_cast<unsigned long long>(entry.status.size) : 0ull, modified.c_str());
  std::string line = head;
  line.append(entry.name);
  if (type == 'd') line.push_back('/');
  line.push_back('\n');
  return line;
}

}  // namespace

HRESULT OpenItemRoot(const char* path, CFileDescriptor* root) {
  if (path == nullptr || root == nullptr) return E_POINTER;
  const int error = OpenRootFolder(path, root);
  if (error == 0) return S_OK;
  // For the root itself both errors mean a missing folder, where ResultFromErrno would report a
  // missing file.
  return error == ENOENT || error == ENOTDIR ? STG_E_PATHNOTFOUND : ResultFromErrno(error);
}

HRESULT OpenBeneath(int rootFd, const std::string& relativePath, bool folder, CFileDescriptor* item,
                    ContainmentCheck check) {
  if (item == nullptr) return E_POINTER;
  // The containment check comes before any real open: the named descriptor
  // reads nothing and wakes no device.
  CFileDescriptor named;
  const int found = NameBeneath(rootFd, relativePath, &named, check);
  if (found != 0) return NameFailure(found, folder);

  FileStatus status;
  // The type is settled before anything is opened for reading, because opening a FIFO, for one,
  // could block the caller.
  if (const int error = StatFile(named.Get(), &status); error != 0) return ResultFromErrno(error);
  if (folder && status.type != FileType::kFolder) return ITEM_E_NOT_FOLDER;
  if (!folder && status.type == FileType::kFolder) return ITEM_E_IS_FOLDER;
  if (!folder && status.type != FileType::kRegular) return ITEM_E_NOT_REGULAR;

  // This starts from the named descriptor that was just checked; the path is not looked up a
  // second time.
  if (const int error = OpenNamedForReading(named.Get(), folder, item); error != 0) return ResultFromErrno(error);
  return S_OK;
}

HRESULT StatItem(int fd, ItemStat* stat) {
  if (stat == nullptr) return E_POINTER;
  FileStatus status;
  if (const int error = StatFile(fd, &status); error != 0) return ResultFromErrno(error);
  stat->size = status.type == FileType::kRegular ? status.size : 0;
  stat->mtimeSeconds = status.mtimeSeconds;
  stat->mtimeNanos = status.mtimeNanos;
  return S_OK;
}

HRESULT ReadItemAt(int fd, std::uint64_t offset, std::uint32_t length, unsigned char* out, std::uint32_t* got) {
  if (got == nullptr || (out == nullptr && length > 0)) return E_POINTER;
  // Unlike the other functions here, every read error becomes STG_E_READFAULT.
  return ReadFileAt(fd, offset, length, out, got) == 0 ? S_OK : STG_E_READFAULT;
}

HRESULT ListFolder(int folderFd, std::string* listing) {
  if (listing == nullptr) return E_POINTER;
  std::vector<FolderEntry> entries;
  if (const int error = ReadFolder(folderFd, &entries); error != 0) return ResultFromErrno(error);
  // No item name can reach a name with a control byte.
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [](const FolderEntry& entry) { return HasControlByte(entry.name); }),
                entries.end());
  std::vector<std::string> lines;
  lines.reserve(entries.size());
  for (const FolderEntry& entry : entries) lines.push_back(ListingLine(entry));
  // Sort by name as the line shows it (a folder's with its '/'): the name
  // starts after the third space of each line.
  auto nameOf = [](const std::string& line) {
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) at = line.find(' ', at) + 1;
    return std::string_view(line).substr(at);
  };
  std::sort(lines.begin(), lines.end(),
            [&](const std::string& a, const std::string& b) { return nameOf(a) < nameOf(b); });
  // Exactly as long as it needs to be: open listings are held until closed.
  std::size_t total = 0;
  for (const std::string& line : lines) total += line.size();
  listing->clear();
  listing->reserve(total);
  for (const std::string& line : lines) listing->append(line);
  return S_OK;
}
