// HTTP Basic authentication against a users file. A verified Authorization
// value is remembered per connection, as a SHA-256 digest rather than the
// password, so that a kept connection pays for the slow hash once, not on
// every request; another value is verified afresh.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "host/UserFile.h"

// What one connection remembers of the credentials it last verified.
struct CCredentialCache {
  std::array<unsigned char, 32> digest{};
  std::string user;  // empty: nothing verified
};

class CAccessCheck {
 public:
  static constexpr std::string_view kRealm = "kobsrv";

  explicit CAccessCheck(CUserFile users);

  // The user whom `authorization` (the field's value, empty when there is
  // none) proves, else empty. Thread-safe: the users are only read.
  std::string Check(std::string_view authorization, CCredentialCache& cache) const;
  // The field that goes with a 401 answer, with its CR LF.
  static std::string Challenge();

 private:
  std::string Verify(std::string_view authorization) const;

  CUserFile users_;
  // Verified when the name is unknown, so that a wrong name costs as long as a wrong password.
  PasswordHash decoy_;
};
