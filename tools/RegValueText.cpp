#include "tools/RegValueText.h"

#include <cstdio>

#include "platform/AsciiText.h"

namespace {

struct TypeRow {
  DWORD type;
  const char* name;
};

// The types that values can be added with come first.
constexpr TypeRow kTypes[] = {
    {REG_SZ, "REG_SZ"},   {REG_DWORD, "REG_DWORD"}, {REG_BINARY, "REG_BINARY"}, {REG_NONE, "REG_NONE"},
    {2, "REG_EXPAND_SZ"}, {7, "REG_MULTI_SZ"},      {11, "REG_QWORD"},
};
// A new addable type needs a row among the first ones, a higher count here and a branch in
// ParseValueData.
constexpr std::size_t kAddableTypes = 3;

bool ParseNumber(std::string_view text, std::uint32_t* number) {
  std::uint64_t value = 0;
  unsigned base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  for (char c : text) {
    const int digit = HexDigit(c);
    // HexDigit also knows a to f, so the base check is what refuses "1f" without 0x.
    if (digit < 0 || static_cast<unsigned>(digit) >= base) return false;
    value = value * base + static_cast<unsigned>(digit);
    // Checked after each digit, so the 64-bit value cannot overflow however long the text is;
    // "4294967296" fails at its last digit.
    if (value > 0xFFFFFFFFu) return false;
  }
  *number = static_cast<std::uint32_t>(value);
  return true;
}

}  // namespace

bool ParseTypeName(std::string_view name, DWORD* type) {
  for (std::size_t i = 0; i < kAddableTypes; ++i) {
    if (EqualNoCase(name, kTypes[i].name)) {
      *type = kTypes[i].type;
      return true;
    }
  }
  return false;
}

const char* TypeName(DWORD type) {
  for (const TypeRow& row : kTypes) {
    if (row.type == type) return row.name;
  }
  return "REG_UNKNOWN";
}

bool ParseValueData(DWORD type, std::string_view text, RegistryValue* value, std::string* error) {
  value->type = type;
  // Type and data change before the text is checked, so after false the value must not be used.
  value->data.clear();
  if (type == REG_SZ) {
    if (text.find('\0') != std::string_view::npos) return *error = "text data holds a NUL", false;
    value->SetText(text);
    return true;
  }
  if (type == REG_DWORD) {
    std::uint32_t number = 0;
    // Empty text skips the parser and gives 0.
    if (!text.empty() && !ParseNumber(text, &number)) {
      return *error = "REG_DWORD data must be a number from 0 to 4294967295 (or 0x0 to 0xffffffff)", false;
    }
    value->SetDword(number);
    return true;
  }
  if (type == REG_BINARY) {
    // An even length keeps text[i + 1] in range below; empty text gives empty data.
    if (text.size() % 2 != 0) return *error = "REG_BINARY data must be pairs of hexadecimal digits", false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
      const int high = HexDigit(text[i]);
      const int low = HexDigit(text[i + 1]);
      if (high < 0 || low < 0) return *error = "REG_BINARY data must be pairs of hexadecimal digits", false;
      value->data.push_back(static_cast<BYTE>(high * 16 + low));
    }
    return true;
  }
  return *error = "unsupported value type", false;
}

std::string FormatQueryLine(const RegistryValue& value) {
  std::string line = "    " + (value.name.empty() ? std::string("(Default)") : value.name);
  line += std::string("    ") + TypeName(value.type) + "    ";
  std::string_view text;
  std::uint32_t number = 0;
  if (value.GetText(&text)) {
    line += text;
  } else if (value.GetDword(&number)) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%x", static_cast<unsigned>(number));
    line += buffer;
  } else {
    // Whatever neither getter accepts is shown as its raw bytes.
    for (BYTE b : value.data) AppendHexByte(line, b, HexLetters::kUpper);
  }
  return line;
}
