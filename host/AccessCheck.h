// HTTP Basic authentication against a users file: the slow check itself,
// made so that its cost tells nothing about the name. Every check pays the
// file's highest iteration count: an unknown name against a decoy hash with
// that count, a user whose hash has fewer iterations the rest on top, so
// that neither a name that is missing nor one with a cheaper hash shows by
// the time of the answer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/UserFile.h"

// The name and password of Basic credentials; the decoded text is wiped when
// the object goes.
class CBasicCredentials {
 public:
  CBasicCredentials() = default;
  ~CBasicCredentials();
  CBasicCredentials(const CBasicCredentials&) = delete;
  CBasicCredentials& operator=(const CBasicCredentials&) = delete;

  // False, and nothing kept, unless `authorization` is "Basic" and the
  // Base64 of NAME:PASSWORD with a name of at least one byte.
  bool Parse(std::string_view authorization);
  std::string_view Name() const { return std::string_view(pair_).substr(0, colon_); }
  std::string_view Password() const {
    return pair_.empty() ? std::string_view() : std::string_view(pair_).substr(colon_ + 1);
  }
  // Wipes the decoded text; Name and Password are empty after it.
  void Wipe();

 private:
  std::string pair_;
  std::size_t colon_ = 0;
};

class CAccessCheck {
 public:
  using Fingerprint = std::array<unsigned char, 32>;
  static constexpr std::string_view kRealm = "kobsrv";

  // False (no random source for the decoy's salt or the fingerprint key)
  // leaves the check unusable; HostServer refuses to start then.
  explicit CAccessCheck(CUserFile users);
  bool Ready() const { return ready_; }

  // The user whom `credentials` prove, else empty. Slow: one password hash
  // of Iterations() rounds, whatever the name. Thread-safe: the users are
  // only read. `spent`, when given, receives the rounds hashed.
  std::string Verify(const CBasicCredentials& credentials, std::uint32_t* spent = nullptr) const;
  // What every check costs: the file's highest iteration count.
  std::uint32_t Iterations() const { return iterations_; }

  // A keyed digest of a whole Authorization value, by which verified
  // credentials are remembered; the key is the process's own, so a digest
  // read from memory cannot be tried against passwords without it.
  Fingerprint FingerprintOf(std::string_view authorization) const;

  // The field that goes with a 401 answer, with its CR LF.
  static std::string Challenge();

 private:
  CUserFile users_;
  std::uint32_t iterations_;
  // Verified when the name is unknown, so that a wrong name costs as long as a wrong password.
  PasswordHash decoy_;
  std::array<unsigned char, 32> fingerprintKey_{};
  bool ready_ = false;
};
