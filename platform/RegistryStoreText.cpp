// The `.reg` text form of CRegistryStore: Apply reads it, Format writes it.
#include "platform/RegistryStore.h"

#include <cstdio>
#include <string>

#include "platform/AsciiText.h"

namespace {

// The three bytes of a UTF-8 byte order mark, which some editors put at the start of a file.
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr std::string_view kDwordTag = "dword:";
constexpr std::string_view kHexTag = "hex";
constexpr std::size_t kDwordDigits = 8;

// '\r' counts as blank because lines are split at '\n' alone; this is what lets files with CRLF
// line ends parse.
std::string_view Trim(std::string_view text) {
  const char* blanks = " \t\r";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Reads a quoted text at the start of `text` (which begins with '"'), undoing
// the \\ and \" escapes; `text` is left after the closing quote.
bool ReadQuoted(std::string_view* text, std::string* out) {
  std::string result;
  for (std::size_t i = 1; i < text->size(); ++i) {
    const char c = (*text)[i];
    if (c == '"') {
      text->remove_prefix(i + 1);
      *out = std::move(result);
      return true;
    }
    if (c == '\\') {
      // A backslash must be followed by a backslash or a quote. Any other escape, or a backslash
      // at the very end, fails instead of being taken literally.
      if (i + 1 >= text->size() || ((*text)[i + 1] != '\\' && (*text)[i + 1] != '"')) return false;
      ++i;
      result += (*text)[i];
      continue;
    }
    result += c;
  }
  return false;
}

// The inverse of ReadQuoted: C:\a is written as "C:\\a" and reads back unchanged.
std::string Quote(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// One pass over the text, applying each line to the store as it goes.
class CRegParser {
 public:
  // The parser holds views of the text and file name and a bare pointer to the store, so all three
  // must outlive it.
  CRegParser(std::string_view text, std::string_view fileName, CRegistryStore* store)
      : rest_(text), fileName_(fileName), store_(store) {}

  bool Run(std::string* error) {
    std::string_view line;
    if (rest_.substr(0, 3) == kUtf8Bom) rest_.remove_prefix(3);
    if (!NextLine(&line) || Trim(line) != kRegistryFileHeader) {
      return Fail(error, std::string("expected \"") + kRegistryFileHeader + "\"");
    }
    while (NextLine(&line)) {
      line = Trim(line);
      if (line.empty() || line[0] == ';') continue;
      std::string problem;
      const bool ok = line[0] == '[' ? KeyLine(line, &problem) : ValueLine(line, &problem);
      if (!ok) return Fail(error, problem);
    }
    return true;
  }

 private:
  // Hands out the text up to the next '\n'. The remainder after the last '\n' counts as a line
  // even when empty, and `done_` marks that it was given, since an empty `rest_` alone would not
  // tell the two cases apart.
  bool NextLine(std::string_view* line) {
    if (done_) return false;
    const std::size_t end = rest_.find('\n');
    if (end == std::string_view::npos) {
      *line = rest_;
      rest_ = {};
      done_ = true;
    } else {
      *line = rest_.substr(0, end);
      rest_.remove_prefix(end + 1);
    }
    ++lineNumber_;
    return true;
  }

  // Returns false so that callers can report and leave in one statement. The number is that of the
  // last line read, which for a continued hex list is the line where reading stopped.
  bool Fail(std::string* error, const std::string& problem) const {
    if (error) *error = std::string(fileName_) + ":" + std::to_string(lineNumber_) + ": " + problem;
    return false;
  }

  bool KeyLine(std::string_view line, std::string* problem) {
    if (line.back() != ']') return *problem = "key line without closing ']'", false;
    std::string_view inner = line.substr(1, line.size() - 2);
    const bool remove = !inner.empty() && inner[0] == '-';
    if (remove) inner.remove_prefix(1);
    std::string path;
    if (!CRegistryStore::CanonicalKeyPath(inner, &path)) {
      return *problem =
                 "bad key path \"" + std::string(inner) + "\" (keys lie under HKEY_CURRENT_USER or HKEY_CLASSES_ROOT)",
             false;
    }
    if (remove) {
      store_->DeleteKey(path);
    } else {
      store_->EnsureKey(path);
    }
    currentKey_ = std::move(path);
    currentRemoved_ = remove;
    return true;
  }

  // Handles one `name=data` line. The name stays empty for @, which is how the store marks the
  // default value, and the line is cut down step by step to its data.
  bool ValueLine(std::string_view line, std::string* problem) {
    std::string name;
    if (line[0] == '@') {
      line.remove_prefix(1);
    } else if (line[0] != '"' || !ReadQuoted(&line, &name)) {
      return *problem = "expected a key in brackets, @ or a quoted value name", false;
    }
    line = Trim(line);
    if (line.empty() || line[0] != '=') return *problem = "expected '=' after the value name", false;
    if (currentKey_.empty()) return *problem = "value outside any key", false;
    if (currentRemoved_) return *problem = "value under a removed key", false;
    std::string data(Trim(line.substr(1)));
    // A hex list goes on over lines that end in a backslash.
    while (StartsWithNoCase(data, kHexTag) && !data.empty() && data.back() == '\\') {
      // The backslash is dropped and the next line joined on, so "hex:01,\" followed by "  02"
      // becomes "hex:01,02". Each joined line may end in a backslash again.
      data.pop_back();
      std::string_view next;
      if (!NextLine(&next)) return *problem = "hex list continues past the end of the file", false;
      data += Trim(next);
    }
    // KeyLine has already listed this key, so this finds it. The reference stays valid because no
    // key is added before the value is set.
    RegistryKey& key = store_->EnsureKey(currentKey_);
    if (data == "-") {
      CRegistryStore::DeleteValue(key, name);
      return true;
    }
    RegistryValue value;
    value.name = std::move(name);
    if (!ParseData(data, &value, problem)) return false;
    CRegistryStore::SetValue(key, std::move(value));
    return true;
  }

  // The first characters choose the form: a quote for text, then the dword and hex tags in any
  // case. A lone "-" never gets here, as ValueLine has dealt with it.
  static bool ParseData(std::string_view data, RegistryValue* value, std::string* problem) {
    if (!data.empty() && data[0] == '"') {
      std::string text;
      if (!ReadQuoted(&data, &text)) return *problem = "unterminated or badly escaped text", false;
      if (!Trim(data).empty()) return *problem = "text after the closing quote", false;
      value->SetText(text);
      return true;
    }
    if (StartsWithNoCase(data, kDwordTag)) {
      std::uint32_t number = 0;
      if (!ParseHex(data.substr(kDwordTag.size()), kDwordDigits, &number)) {
        return *problem = "dword: needs 1 to 8 hexadecimal digits", false;
      }
      value->SetDword(number);
      return true;
    }
    if (StartsWithNoCase(data, kHexTag)) return ParseHexData(data.substr(kHexTag.size()), value, problem);
    return *problem = "unknown value data \"" + std::string(data) + "\"", false;
  }

  // After "hex": either ":" or "(type):", then comma-separated bytes.
  static bool ParseHexData(std::string_view data, RegistryValue* value, std::string* problem) {
    // Plain "hex:" means REG_BINARY; a type in parentheses replaces it. For "(2):00" the closing
    // parenthesis is at index 2, so one character, "2", is read as the type.
    value->type = REG_BINARY;
    if (!data.empty() && data[0] == '(') {
      const std::size_t close = data.find(')');
      std::uint32_t type = 0;
      if (close == std::string_view::npos || !ParseHex(data.substr(1, close - 1), kDwordDigits, &type)) {
        return *problem = "hex(type) needs a hexadecimal type", false;
      }
      value->type = type;
      data.remove_prefix(close + 1);
    }
    if (data.empty() || data[0] != ':') return *problem = "expected ':' after hex", false;
    data.remove_prefix(1);
    // "hex:" with nothing after it is a valid value with no bytes.
    if (Trim(data).empty()) return true;
    while (true) {
      const std::size_t comma = data.find(',');
      std::uint32_t byte = 0;
      // Without another comma the substring runs to the end, so the last byte takes the same path:
      // "01,ff" yields 0x01, then 0xFF and returns.
      if (!ParseHex(Trim(data.substr(0, comma)), 2, &byte)) return *problem = "bad byte in hex list", false;
      value->data.push_back(static_cast<BYTE>(byte));
      if (comma == std::string_view::npos) return true;
      data.remove_prefix(comma + 1);
    }
  }

  std::string_view rest_;
  std::string_view fileName_;
  CRegistryStore* store_;
  int lineNumber_ = 0;
  bool done_ = false;
  std::string currentKey_;
  bool currentRemoved_ = false;
};

// REG_SZ text that the quoted form can carry exactly.
bool FitsQuotedText(std::string_view text) {
  // A line break inside the quotes would split the value line when read back, and the quoted form
  // has no escape for it. Text with control characters therefore goes out as hex.
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return false;
  }
  return true;
}

// Picks the most readable form that loses nothing: quoted text, then dword, then hex. Data that
// does not fit its type falls through to hex with the type number, so REG_SZ holding "a", a line
// feed and the NUL becomes hex(1):61,0a,00, and ParseHexData restores the same type and bytes.
std::string FormatData(const RegistryValue& value) {
  char buffer[32];
  std::string_view quotable;
  if (value.GetText(&quotable) && FitsQuotedText(quotable)) return Quote(quotable);
  std::uint32_t number = 0;
  if (value.GetDword(&number)) {
    // Eight digits with leading zeros, so 1 is written as dword:00000001.
    std::snprintf(buffer, sizeof buffer, "dword:%08x", static_cast<unsigned>(number));
    return buffer;
  }
  std::string text = "hex";
  if (value.type != REG_BINARY) {
    std::snprintf(buffer, sizeof buffer, "(%x)", static_cast<unsigned>(value.type));
    text += buffer;
  }
  text += ':';
  for (std::size_t i = 0; i < value.data.size(); ++i) {
    if (i != 0) text += ',';
    AppendHexByte(text, value.data[i], HexLetters::kLower);
  }
  return text;
}

// Writes keys and values in stored order, with a blank line after each key. With no keys the
// result is just the header, which Apply accepts.
std::string FormatKeys(const std::vector<const RegistryKey*>& keys) {
  std::string text = std::string(kRegistryFileHeader) + "\n\n";
  for (const RegistryKey* key : keys) {
    text += "[" + key->path + "]\n";
    for (const RegistryValue& value : key->values) {
      text += value.name.empty() ? std::string("@") : Quote(value.name);
      text += '=';
      text += FormatData(value);
      text += '\n';
    }
    text += "\n";
  }
  return text;
}

}  // namespace

bool CRegistryStore::Apply(std::string_view text, std::string_view fileName, std::string* error) {
  // The parser changes the store line by line, so it works on a copy. An error halfway drops the
  // copy, and only a complete pass replaces the contents.
  CRegistryStore updated = *this;
  CRegParser parser(text, fileName, &updated);
  if (!parser.Run(error)) return false;
  *this = std::move(updated);
  return true;
}

std::string CRegistryStore::Format() const {
  std::vector<const RegistryKey*> all;
  for (const RegistryKey& key : keys_) all.push_back(&key);
  return FormatKeys(all);
}

std::string CRegistryStore::Format(std::string_view under) const { return FormatKeys(Subtree(under)); }
