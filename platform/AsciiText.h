// Text helpers for the ASCII parts of the formats the system reads and writes
// (registry files, GUIDs, URL escapes, log lines). They never consult the
// locale: a byte means the same on every machine, and bytes above 0x7F are
// never letters or digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The value of a hexadecimal digit of either letter case, or -1.
int HexDigit(char c);

// 1 to `maxDigits` (at most 8) hexadecimal digits and nothing else; false,
// *value left alone, otherwise.
bool ParseHex(std::string_view text, std::size_t maxDigits, std::uint32_t* value);

enum class HexLetters { kUpper, kLower };
// Appends `byte` as two hexadecimal digits.
void AppendHexByte(std::string& out, unsigned char byte, HexLetters letters);

// 'A'-'Z' as 'a'-'z'; every other byte as it stands.
char FoldAscii(char c);
// Equal, or a prefix, when ASCII letters are compared without regard to case.
bool EqualNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
