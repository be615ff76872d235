/*
 * Keeps the registry as one flat list of keys in the order they were added, each with its full
 * path; there is no tree, so parents and sub-keys are found by comparing path prefixes.
 * CanonicalKeyPath turns a user's spelling into the stored one, and the other path methods compare
 * what they are given without repairing it, so a path goes through it first. Lookups scan from the
 * front, and deleting keeps the order of what remains.
 */
#include "platform/RegistryStore.h"

#include <algorithm>

#include "platform/AsciiText.h"

namespace {

// `path` is `base` itself or lies below it.
bool AtOrBelow(std::string_view path, std::string_view base) {
  // The character after the prefix must be a '\', so that Software2 does not count as lying below
  // Software.
  if (path.size() < base.size() || !EqualNoCase(path.substr(0, base.size()), base)) return false;
  return path.size() == base.size() || path[base.size()] == '\\';
}

bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
}

constexpr std::size_t kDwordBytes = 4;

}  // namespace

void RegistryValue::SetText(std::string_view text) {
  type = REG_SZ;
  data.assign(text.begin(), text.end());
  data.push_back(0);
}

void RegistryValue::SetDword(std::uint32_t number) {
  type = REG_DWORD;
  data.clear();
  // Shifting the number fixes the byte order whatever the machine's own: 0x01020304 is stored as
  // 04 03 02 01.
  for (std::size_t i = 0; i < kDwordBytes; ++i) data.push_back(static_cast<BYTE>(number >> (8 * i)));
}

bool RegistryValue::GetText(std::string_view* text) const {
  // Only the last byte is checked, so text with a NUL inside still passes. The view points into
  // `data` and is good only until that changes.
  if (type != REG_SZ || data.empty() || data.back() != 0) return false;
  *text = std::string_view(reinterpret_cast<const char*>(data.data()), data.size() - 1);
  return true;
}

bool RegistryValue::GetDword(std::uint32_t* number) const {
  if (type != REG_DWORD || data.size() != kDwordBytes) return false;
  std::uint32_t result = 0;
  for (std::size_t i = kDwordBytes; i-- > 0;) result = (result << 8) | data[i];
  *number = result;
  return true;
}

bool CRegistryStore::CanonicalKeyPath(std::string_view path, std::string* canonical) {
  // One trailing '\' is forgiven; a second leaves an empty last part, which the loop below
  // refuses.
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  if (path.empty() || HasControlCharacter(path)) return false;
  const std::size_t rootEnd = std::min(path.find('\\'), path.size());
  const std::string_view root = path.substr(0, rootEnd);
  std::string result;
  if (EqualNoCase(root, kRootCurrentUser) || EqualNoCase(root, "HKCU")) {
    result = kRootCurrentUser;
  } else if (EqualNoCase(root, kRootClassesRoot) || EqualNoCase(root, "HKCR")) {
    result = kRootClassesRoot;
  } else {
    return false;
  }
  std::string_view rest = path.substr(rootEnd);
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the '\' before the part
    const std::size_t end = std::min(rest.find('\\'), rest.size());
    if (end == 0) return false;
    result += '\\';
    result += rest.substr(0, end);
    rest.remove_prefix(end);
  }
  *canonical = std::move(result);
  return true;
}

bool CRegistryStore::SamePath(std::string_view a, std::string_view b) { return EqualNoCase(a, b); }

bool CRegistryStore::KeyExists(std::string_view path) const {
  // A parent need not be listed itself: with only HKEY_CURRENT_USER\A\B stored,
  // HKEY_CURRENT_USER\A exists, yet FindKey returns null for it.
  return std::any_of(keys_.begin(), keys_.end(), [&](const RegistryKey& key) { return AtOrBelow(key.path, path); });
}

const RegistryKey* CRegistryStore::FindKey(std::string_view path) const {
  for (const RegistryKey& key : keys_) {
    if (EqualNoCase(key.path, path)) return &key;
  }
  return nullptr;
}

RegistryKey& CRegistryStore::EnsureKey(std::string_view path) {
  for (RegistryKey& key : keys_) {
    if (EqualNoCase(key.path, path)) return key;
  }
  // Adding may move the whole list, so references and pointers to keys obtained earlier are
  // invalid afterwards.
  keys_.push_back(RegistryKey{std::string(path), {}});
  return keys_.back();
}

bool CRegistryStore::DeleteKey(std::string_view path) {
  const std::size_t before = keys_.size();
  std::erase_if(keys_, [&](const RegistryKey& key) { return AtOrBelow(key.path, path); });
  return keys_.size() != before;
}

std::vector<const RegistryKey*> CRegistryStore::Subtree(std::string_view path) const {
  std::vector<const RegistryKey*> found;
  for (const RegistryKey& key : keys_) {
    if (AtOrBelow(key.path, path)) found.push_back(&key);
  }
  return found;
}

const RegistryValue* CRegistryStore::FindValue(const RegistryKey& key, std::string_view name) {
  for (const RegistryValue& value : key.values) {
    if (EqualNoCase(value.name, name)) return &value;
  }
  return nullptr;
}

void CRegistryStore::SetValue(RegistryKey& key, RegistryValue value) {
  for (RegistryValue& existing : key.values) {
    if (EqualNoCase(existing.name, value.name)) {
      // The new value takes the old one's place in the order, and its spelling of the name
      // replaces the old one.
      existing = std::move(value);
      return;
    }
  }
  key.values.push_back(std::move(value));
}

bool CRegistryStore::DeleteValue(RegistryKey& key, std::string_view name) {
  const std::size_t before = key.values.size();
  std::erase_if(key.values, [&](const RegistryValue& value) { return EqualNoCase(value.name, name); });
  return key.values.size() != before;
}
