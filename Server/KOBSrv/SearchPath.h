// Adding a directory to a search-path list such as PATH, as text only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct PathListForm {
  char separator;
  bool foldCase;        // compare in lower case and append the lower-cased directory
  bool noEmptyEntries;  // an empty entry would mean the current directory
};

// ';' with case folded: the list as the Windows loader reads it.
inline constexpr PathListForm kWindowsPathList = {';', true, false};
// ':' with case kept, as on a case-sensitive file system, and never an empty
// entry (POSIX reads one as the current directory).
inline constexpr PathListForm kPosixPathList = {':', false, true};

// The new value of `list` with `directory` appended, or nothing when the list
// holds it already as its first, last or any middle entry. Windows form: an
// empty list becomes ";dir". POSIX form: an empty list becomes "dir" and an
// empty directory changes nothing, nor does a list that is the directory alone.
std::optional<std::string> AddDirectoryToPathList(std::string_view list, std::string_view directory,
                                                  const PathListForm& form);
