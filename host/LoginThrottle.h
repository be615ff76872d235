// Failed logins counted per client address: a few are free, then each further
// attempt waits a delay that doubles, and past a limit the address is refused
// (429) without a password check until its failures have drained.
//
// The failures of an address fill a bucket that drains one failure every
// window / maxFailures; a burst of failures drains at that rate too, so no
// address fails more often than that for long. While an address is within
// its free failures, attempts run side by side and only those that fail are
// counted, so that many clients behind one address log in at once. Past
// them, an attempt counts as a failure from the moment it is admitted, so
// that many at once cannot slip past the limit together; Forgive takes it back
// when the credentials proved right or were never checked. IPv4 addresses
// count one by one, IPv6 ones by their /64, since one client commonly holds
// a whole /64.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include <boost/asio/ip/address.hpp>

#include "host/LruTable.h"

class CLoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  using Key = std::array<unsigned char, 16>;

  struct Policy {
    unsigned freeFailures = 5;                  // failures answered without delay
    unsigned maxFailures = 20;                  // failures at which the address is refused
    std::chrono::seconds window{600};           // the time in which maxFailures drain
    std::chrono::milliseconds firstDelay{250};  // doubled with each failure past the free ones
    std::chrono::milliseconds maxDelay{4000};
    // Addresses remembered; the one seen least recently is forgotten first.
    std::size_t maxAddresses = 16384;
  };

  struct Decision {
    bool refused = false;
    std::chrono::milliseconds delay{0};  // admitted: wait this long before the check
    bool counted = false;                // admitted as a failure already
    std::chrono::seconds retryAfter{0};  // refused: when the next attempt is admitted
  };

  // `policy.maxFailures` is above `policy.freeFailures` (the options check it).
  explicit CLoginThrottle(const Policy& policy);
  CLoginThrottle(const CLoginThrottle&) = delete;
  CLoginThrottle& operator=(const CLoginThrottle&) = delete;

  // Thread-safe, as are Fail and Forgive.
  Decision Admit(const Key& address, Clock::time_point now);
  // An attempt admitted uncounted failed.
  void Fail(const Key& address, Clock::time_point now);
  // Takes back one attempt admitted as counted.
  void Forgive(const Key& address);

  std::size_t Addresses() const;
  // Attempts made to wait before their check, and attempts refused, so far.
  std::uint64_t Delayed() const { return delayed_.load(std::memory_order_relaxed); }
  std::uint64_t Refused() const { return refused_.load(std::memory_order_relaxed); }
  // IPv4 (also IPv4-mapped IPv6) as the mapped form, IPv6 as its /64.
  static Key KeyOf(const boost::asio::ip::address& address);

 private:
  // When the address's failures will have drained; earlier than now: none.
  struct Entry {
    Clock::time_point clear{};
  };

  const Policy policy_;
  const Clock::duration drain_;  // the time one failure takes to drain
  mutable std::mutex lock_;
  CLruTable<Key, Entry> addresses_;
  std::atomic<std::uint64_t> delayed_{0};
  std::atomic<std::uint64_t> refused_{0};
};
