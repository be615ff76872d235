// Base64 in the standard alphabet with padding, as Basic credentials and the
// users file carry it.
#pragma once

#include <string>
#include <string_view>

std::string EncodeBase64(std::string_view bytes);
// False on any character outside the alphabet, bad padding or a length that
// is not a multiple of four.
bool DecodeBase64(std::string_view text, std::string& bytes);
