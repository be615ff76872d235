#include "host/AccessCheck.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>

#include <boost/beast/core/string.hpp>

#include "host/Base64.h"

namespace {

std::array<unsigned char, 32> DigestOf(std::string_view text) {
  std::array<unsigned char, 32> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return digest;
}

}  // namespace

CAccessCheck::CAccessCheck(CUserFile users) : users_(std::move(users)) {
  HashPassword("", std::max(users_.MaxIterations(), kMinIterations), decoy_);
}

std::string CAccessCheck::Check(std::string_view authorization, CCredentialCache& cache) const {
  if (authorization.empty()) return {};
  auto digest = DigestOf(authorization);
  if (!cache.user.empty() && CRYPTO_memcmp(digest.data(), cache.digest.data(), digest.size()) == 0) return cache.user;
  cache.user = Verify(authorization);
  cache.digest = cache.user.empty() ? std::array<unsigned char, 32>{} : digest;
  return cache.user;
}

std::string CAccessCheck::Verify(std::string_view authorization) const {
  constexpr std::string_view kScheme = "Basic";
  if (authorization.size() <= kScheme.size() || !boost::beast::iequals(authorization.substr(0, kScheme.size()), kScheme) ||
      authorization[kScheme.size()] != ' ')
    return {};
  std::string_view encoded = authorization.substr(kScheme.size());
  while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);
  while (!encoded.empty() && encoded.back() == ' ') encoded.remove_suffix(1);
  std::string pair;
  if (!DecodeBase64(encoded, pair)) return {};
  std::size_t colon = pair.find(':');
  std::string result;
  if (colon != std::string::npos && colon > 0) {
    std::string_view name(pair.data(), colon);
    std::string_view password = std::string_view(pair).substr(colon + 1);
    const PasswordHash* hash = users_.Find(name);
    if (VerifyPassword(password, hash ? *hash : decoy_) && hash) result.assign(name);
  }
  OPENSSL_cleanse(pair.data(), pair.size());
  return result;
}

std::string CAccessCheck::Challenge() {
  return "WWW-Authenticate: Basic realm=\"" + std::string(kRealm) + "\", charset=\"UTF-8\"\r\n";
}
