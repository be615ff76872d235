// A password as the users file keeps it: PBKDF2-HMAC-SHA256 over the password
// with a random salt, never the password itself. Its text form is
//   pbkdf2-sha256$ITERATIONS$SALT$DIGEST
// with salt and digest in Base64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct PasswordHash {
  std::uint32_t iterations = 0;
  std::string salt;    // raw bytes
  std::string digest;  // raw bytes, kDigestBytes of them
};

inline constexpr std::string_view kHashScheme = "pbkdf2-sha256";
inline constexpr std::uint32_t kDefaultIterations = 600'000;
// Fewer rounds make a hash too cheap to guess at; such an entry is refused.
inline constexpr std::uint32_t kMinIterations = 100'000;
inline constexpr std::uint32_t kMaxIterations = 100'000'000;
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kDigestBytes = 32;

// A fresh salt from the system's random source; false when there is none.
bool HashPassword(std::string_view password, std::uint32_t iterations, PasswordHash& out);
// Whether `password` gives `hash`; the digests are compared in constant time.
bool VerifyPassword(std::string_view password, const PasswordHash& hash);

std::string FormatPasswordHash(const PasswordHash& hash);
// False with what is wrong in `error`.
bool ParsePasswordHash(std::string_view text, PasswordHash& out, std::string& error);
