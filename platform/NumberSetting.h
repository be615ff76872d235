// Numeric settings from the environment (the KOBSRV_* variables), read
// strictly: a value that is not a plain decimal number within its range is
// refused with a message naming the setting, never taken for a default or for
// "no limit". An unset or empty variable means the default.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The number `text` spells: decimal digits only (no sign, blank or suffix),
// from `min` to `max`. False for anything else, an overflowing one included.
bool ParseWholeNumber(std::string_view text, std::uint64_t min, std::uint64_t max, std::uint64_t* value);

// The setting `name` into *value, or `fallback` when it is unset or empty.
// False, with "NAME='value' is refused: ..." in `error`, for a refused value.
// Allocates only to word a refusal.
bool ReadNumberSetting(const char* name, std::uint64_t min, std::uint64_t max, std::uint64_t fallback,
                       std::uint64_t* value, std::string* error);
