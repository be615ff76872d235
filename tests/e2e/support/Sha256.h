// SHA-256 of a byte string, in hexadecimal: items are compared by hash.
#pragma once

#include <string>
#include <string_view>

std::string Sha256Hex(std::string_view bytes);
