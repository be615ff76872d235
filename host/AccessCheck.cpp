/*
 * Parses a Basic Authorization value into a name and password and checks them against the users
 * file at a constant number of hash rounds. The constructor fixes that number and makes the decoy
 * hash, which Verify uses for unknown names and for topping up cheaper hashes. Verify changes no
 * member, so calls can run side by side.
 */
#include "host/AccessCheck.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>

#include <boost/beast/core/string.hpp>

#include "host/Base64.h"

CBasicCredentials::~CBasicCredentials() { Wipe(); }

void CBasicCredentials::Wipe() {
  // clear() alone would leave the password bytes in the buffer, so they are overwritten first.
  OPENSSL_cleanse(pair_.data(), pair_.size());
  pair_.clear();
  colon_ = 0;
}

bool CBasicCredentials::Parse(std::string_view authorization) {
  Wipe();
  constexpr std::string_view kScheme = "Basic";
  if (authorization.size() <= kScheme.size() ||
      !boost::beast::iequals(authorization.substr(0, kScheme.size()), kScheme) || authorization[kScheme.size()] != ' ')
    return false;
  std::string_view encoded = authorization.substr(kScheme.size());
  while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);
  while (!encoded.empty() && encoded.back() == ' ') encoded.remove_suffix(1);
  // Decoded into room reserved up front, so that no copy of the password is
  // left behind by a growing string.
  pair_.reserve(encoded.size());
  std::size_t colon = std::string::npos;
  if (DecodeBase64(encoded, pair_)) colon = pair_.find(':');
  // npos covers both failed decoding and a missing colon. The first colon splits, so "ann:a:b"
  // gives the password "a:b".
  if (colon == std::string::npos || colon == 0) {
    Wipe();
    return false;
  }
  colon_ = colon;
  return true;
}

CAccessCheck::CAccessCheck(CUserFile users)
    : users_(std::move(users)), iterations_(std::max(users_.MaxIterations(), kMinIterations)) {
  // iterations_ is computed from users_, so users_ must stay declared before it.
  ready_ = HashPassword("", iterations_, decoy_) &&
           RAND_bytes(fingerprintKey_.data(), static_cast<int>(fingerprintKey_.size())) == 1;
}

std::string CAccessCheck::Verify(const CBasicCredentials& credentials, std::uint32_t* spent) const {
  const PasswordHash* hash = users_.Find(credentials.Name());
  const PasswordHash& used = hash ? *hash : decoy_;
  bool right = VerifyPassword(credentials.Password(), used);
  std::uint32_t rounds = used.iterations;
  // With iterations_ at 600000, a hash of 100000 rounds is followed by 500000 on the decoy.
  if (used.iterations < iterations_) {
    // The rounds a cheaper hash leaves short of the most expensive one, spent on the decoy.
    PasswordHash rest = decoy_;
    rest.iterations = iterations_ - used.iterations;
    VerifyPassword(credentials.Password(), rest);
    rounds += rest.iterations;
  }
  if (spent) *spent = rounds;
  // The decoy is the hash of an empty password, so an unknown name with an empty password makes
  // `right` true; testing `hash` rejects it.
  return right && hash ? std::string(credentials.Name()) : std::string();
}

CAccessCheck::Fingerprint CAccessCheck::FingerprintOf(std::string_view authorization) const {
  Fingerprint digest{};
  unsigned int length = static_cast<unsigned int>(digest.size());
  HMAC(EVP_sha256(), fingerprintKey_.data(), static_cast<int>(fingerprintKey_.size()),
       reinterpret_cast<const unsigned char*>(authorization.data()), authorization.size(), digest.data(), &length);
  return digest;
}

std::string CAccessCheck::Challenge() {
  return "WWW-Authenticate: Basic realm=\"" + std::string(kRealm) + "\", charset=\"UTF-8\"\r\n";
}
