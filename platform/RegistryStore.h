// The registry's keys and values in memory, and their text form: the `.reg`
// export format that the registry file is kept in.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Velmora]      a key (full path, root spelled out)
//   @=dword:00000001                          its default value
//   "Name"="text with \\ and \""              a REG_SZ value
//   "Bytes"=hex:01,02,ff                      REG_BINARY; hex(N): gives type N
//   "Gone"=-                                  removes a value (import)
//   [-HKEY_CURRENT_USER\Software\Old]         removes a key and its sub-keys (import)
//
// Lines starting with ';' are comments; a hex list continues over lines that
// end in '\'. Key paths and value names compare without regard to ASCII case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Win32Types.h"

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;

inline constexpr char kRegistryFileHeader[] = "Windows Registry Editor Version 5.00";
inline constexpr char kRootCurrentUser[] = "HKEY_CURRENT_USER";
inline constexpr char kRootClassesRoot[] = "HKEY_CLASSES_ROOT";

struct RegistryValue {
  std::string name;  // empty: the key's default value
  DWORD type = REG_NONE;
  std::vector<BYTE> data;  // REG_SZ text includes its terminating NUL

  // The typed data as the registry keeps it, whichever text form it came in
  // or goes out in: REG_SZ text and its NUL, REG_DWORD four bytes, least
  // significant first. The setters replace type and data.
  void SetText(std::string_view text);
  void SetDword(std::uint32_t number);
  // The text without its NUL, or the number; false when the value is not of
  // that type or its data has not that shape.
  bool GetText(std::string_view* text) const;
  bool GetDword(std::uint32_t* number) const;
};

struct RegistryKey {
  std::string path;  // canonical full path, e.g. HKEY_CURRENT_USER\Software
  std::vector<RegistryValue> values;
};

class CRegistryStore {
 public:
  // Applies `text` in the `.reg` format: keys and values are added or replaced,
  // deletions carried out. All or nothing: on the first error the store is left
  // as it was and *error reads "file:line: what is wrong".
  bool Apply(std::string_view text, std::string_view fileName, std::string* error);

  // The `.reg` text of the whole store, or of one key and its sub-keys.
  std::string Format() const;
  std::string Format(std::string_view under) const;

  // A key exists when it is listed or lies above a listed key.
  bool KeyExists(std::string_view path) const;
  const RegistryKey* FindKey(std::string_view path) const;
  // The listed key, added (with no values) when missing.
  RegistryKey& EnsureKey(std::string_view path);
  // Removes a key and all its sub-keys; false when no such key existed.
  bool DeleteKey(std::string_view path);
  // The listed keys at or below `path`, in file order.
  std::vector<const RegistryKey*> Subtree(std::string_view path) const;

  static const RegistryValue* FindValue(const RegistryKey& key, std::string_view name);
  static void SetValue(RegistryKey& key, RegistryValue value);
  static bool DeleteValue(RegistryKey& key, std::string_view name);

  // The canonical form of a key path: the root in full (HKCU and HKCR are
  // accepted for the two roots), one '\' between parts. False when the root is
  // not one of the two, a part is empty or a character is a control character.
  static bool CanonicalKeyPath(std::string_view path, std::string* canonical);
  // Key paths and value names compare without regard to ASCII case.
  static bool SamePath(std::string_view a, std::string_view b);

 private:
  std::vector<RegistryKey> keys_;
};
