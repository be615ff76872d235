/*
 * Makes, checks and converts password hashes. Making and verifying share one derivation, so the
 * same password, salt and iteration count give the same digest. Parsing refuses text outside the
 * limits on iterations, salt and digest before a hash reaches its caller.
 */
#include "host/PasswordHash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>

#include "host/Base64.h"

namespace {

bool Derive(std::string_view password, std::string_view salt, std::uint32_t iterations, std::string& digest) {
  // Sized beforehand, because OpenSSL writes exactly digest.size() bytes into it.
  digest.assign(kDigestBytes, '\0');
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                           reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                           static_cast<int>(iterations), EVP_sha256(), static_cast<int>(digest.size()),
                           reinterpret_cast<unsigned char*>(digest.data())) == 1;
}

}  // namespace

bool HashPassword(std::string_view password, std::uint32_t iterations, PasswordHash& out) {
  out.iterations = iterations;
  out.salt.assign(kSaltBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.salt.data()), static_cast<int>(out.salt.size())) != 1)
    return false;
  return Derive(password, out.salt, iterations, out.digest);
}

bool VerifyPassword(std::string_view password, const PasswordHash& hash) {
  std::string digest;
  // The salt and count come from the stored hash, not the current defaults, so entries made with
  // other counts still verify. The sizes must agree first, as the comparison reads digest.size()
  // bytes from both sides.
  if (!Derive(password, hash.salt, hash.iterations, digest) || digest.size() != hash.digest.size()) return false;
  bool same = CRYPTO_memcmp(digest.data(), hash.digest.data(), digest.size()) == 0;
  OPENSSL_cleanse(digest.data(), digest.size());
  return same;
}

std::string FormatPasswordHash(const PasswordHash& hash) {
  return std::string(kHashScheme) + "$" + std::to_string(hash.iterations) + "$" + EncodeBase64(hash.salt) + "$" +
         EncodeBase64(hash.digest);
}

bool ParsePasswordHash(std::string_view text, PasswordHash& out, std::string& error) {
  std::string_view parts[4];
  for (std::size_t i = 0; i < 4; ++i) {
    // The first three parts end at a '$' and the fourth takes all that remains; "a$b$c" fails at
    // the third part, which has no '$' after it.
    std::size_t end = i < 3 ? text.find('$') : text.size();
    if (end == std::string_view::npos) {
      error = "expected " + std::string(kHashScheme) + "$ITERATIONS$SALT$DIGEST";
      return false;
    }
    parts[i] = text.substr(0, end);
    text.remove_prefix(i < 3 ? end + 1 : end);
  }
  if (parts[0] != kHashScheme) {
    error = "unknown hash scheme '" + std::string(parts[0]) + "' (expected " + std::string(kHashScheme) + ")";
    return false;
  }
  std::uint32_t iterations = 0;
  // Parsing stops at the first non-digit, so "600000x" yields 600000 with `end` before the 'x' and
  // is refused; 5000000000 overflows and sets `ec`.
  auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
  if (parts[1].empty() || ec != std::errc() || end != parts[1].data() + parts[1].size() ||
      iterations < kMinIterations || iterations > kMaxIterations) {
    error = "the iteration count must be a number from " + std::to_string(kMinIterations) + " to " +
            std::to_string(kMaxIterations);
    return false;
  }
  PasswordHash parsed;
  parsed.iterations = iterations;
  // A longer salt is accepted, since the derivation uses its actual size; the digest's size must
  // match exactly.
  if (!DecodeBase64(parts[2], parsed.salt) || parsed.salt.size() < kSaltBytes) {
    error = "the salt must be at least " + std::to_string(kSaltBytes) + " bytes in Base64";
    return false;
  }
  if (!DecodeBase64(parts[3], parsed.digest) || parsed.digest.size() != kDigestBytes) {
    error = "the digest must be " + std::to_string(kDigestBytes) + " bytes in Base64";
    return false;
  }
  // `out` is assigned only here, so a refused text leaves it unchanged.
  out = std::move(parsed);
  return true;
}
