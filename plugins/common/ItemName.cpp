/*
 * Checks an item name as pure text and yields the path relative to the root; relativePath is
 * written only on success.
 */
#include "plugins/common/ItemName.h"

#include "protocol/ItemProtocol.h"

bool IsFolderName(std::string_view name) { return !name.empty() && name.back() == '/'; }

HRESULT CheckItemName(std::string_view name, bool folder, std::string* relativePath) {
  if (relativePath == nullptr) return E_POINTER;
  if (name.empty() || name.size() > kMaxItemNameLength) return STG_E_INVALIDNAME;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return STG_E_INVALIDNAME;
  }
  if (folder) {
    if (!IsFolderName(name)) return STG_E_INVALIDNAME;
    if (name.size() == 1) {
      relativePath->assign(1, '.');
      return S_OK;
    }
    name.remove_suffix(1);
  }
  // "/" alone was answered above, but "//" arrives here as "/" and is refused as absolute.
  if (name.front() == '/') return ITEM_E_OUTSIDE_ROOT;

  HRESULT result = S_OK;
  std::size_t start = 0;
  // The bound includes name.size() so that a trailing '/' yields a last, empty segment: "a/" as a
  // file name fails.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view segment = name.substr(start, end - start);
    if (segment == "..") return ITEM_E_OUTSIDE_ROOT;
    // The loop goes on after this, so that "a//../b" still reports ITEM_E_OUTSIDE_ROOT.
    if (segment.empty() || segment == ".") result = STG_E_INVALIDNAME;
    start = end + 1;
  }
  if (Failed(result)) return result;
  relativePath->assign(name);
  return S_OK;
}
