/*
 * Appends a directory to a separator-joined list purely by comparing strings, and returns nothing
 * when there is nothing to add.
 */
#include "Server/KOBSrv/SearchPath.h"

#include "platform/AsciiText.h"

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = FoldAscii(c);
  return lower;
}

}  // namespace

std::optional<std::string> AddDirectoryToPathList(std::string_view list, std::string_view directory,
                                                  const PathListForm& form) {
  if (form.noEmptyEntries && directory.empty()) return std::nullopt;
  const std::string dir = form.foldCase ? Lower(directory) : std::string(directory);
  // Used only for comparing; the result is built from `list` itself, so existing entries keep
  // their case.
  const std::string seen = form.foldCase ? Lower(list) : std::string(list);
  const char sep = form.separator;
  // Separators on both sides make only whole entries match: "/bin" is not found in "/a:/bin2:/c".
  if (seen.find(sep + dir + sep) != std::string::npos) return std::nullopt;
  if (seen.starts_with(dir + sep)) return std::nullopt;
  if (seen.ends_with(sep + dir)) return std::nullopt;
  if (form.noEmptyEntries) {
    // The list may hold the directory alone (as this form makes it from an empty one).
    if (seen == dir) return std::nullopt;
    if (list.empty()) return dir;
  }
  return std::string(list) + sep + dir;
}
