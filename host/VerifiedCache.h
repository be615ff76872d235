// Credentials verified lately, host-wide, so that a user's new connections do
// not pay for the slow hash each time. Remembered by the keyed fingerprint of
// the whole Authorization value (never the password), for a short while and
// in a bounded number; only an exact match of a value verified before is let
// in. Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

#include "host/AccessCheck.h"
#include "host/LruTable.h"

class CVerifiedCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kEntries = 1024;
  static constexpr std::chrono::minutes kLifetime{10};

  CVerifiedCache() = default;
  CVerifiedCache(const CVerifiedCache&) = delete;
  CVerifiedCache& operator=(const CVerifiedCache&) = delete;

  // The user `fingerprint` was verified as within kLifetime, else empty.
  std::string Find(const CAccessCheck::Fingerprint& fingerprint, Clock::time_point now);
  void Add(const CAccessCheck::Fingerprint& fingerprint, const std::string& user, Clock::time_point now);

 private:
  struct Entry {
    std::string user;
    Clock::time_point verified{};
  };

  std::mutex lock_;
  CLruTable<CAccessCheck::Fingerprint, Entry> entries_{kEntries};
};
