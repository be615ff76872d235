// Any text through UrlDecode, in a buffer of exactly its size, checked against
// a plain reading of the decoding rules.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "framework/UrlDecode.h"

namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// '+' is a space, "%XY" the byte it spells; a broken escape is '?' and takes
// the characters it looked at (one non-digit, or a digit and a non-digit);
// an escape cut short by the end ends the text.
std::string Reference(const std::string& in) {
  std::string out;
  for (std::size_t i = 0; i < in.size();) {
    if (in[i] == '+') {
      out += ' ';
      ++i;
    } else if (in[i] != '%') {
      out += in[i++];
    } else if (i + 1 < in.size() && Hex(in[i + 1]) >= 0 && i + 2 < in.size() && Hex(in[i + 2]) >= 0) {
      out += static_cast<char>(Hex(in[i + 1]) * 16 + Hex(in[i + 2]));
      i += 3;
    } else {
      out += '?';
      const std::size_t consumed = (i + 1 < in.size() && Hex(in[i + 1]) >= 0) ? 2 : 1;
      i += 1 + consumed;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  std::unique_ptr<char[]> buffer(new char[text.size() + 1]);
  std::memcpy(buffer.get(), text.c_str(), text.size() + 1);
  char* decoded = UrlDecode(buffer.get());
  if (decoded != buffer.get()) std::abort();
  const std::string expected = Reference(text);
  // A decoded NUL ends the text as the callers see it.
  if (std::string(decoded) != expected.substr(0, expected.find('\0'))) {
    std::fprintf(stderr, "UrlDecode(\"%s\") gave \"%s\"\n", text.c_str(), decoded);
    std::abort();
  }
  return 0;
}
