// Counts the exchanges that name a handle their sender has not open (guesses,
// or handles gone stale), per connection and per opener, and says what to do
// about them: hold the response back longer and longer, then close the
// connection; an opener with too many misses over all its connections is
// refused for a while. Counts leak away with time, and each table remembers
// a bounded number of keys. Calls no host function itself. Thread-safe,
// behind a short lock of its own that the exchanges with open handles skip.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/isapi.h"
#include "service/TransceiverTable.h"

// A client that checks a few closed handles, or whose host went away, stays
// below these; many clients behind one address (a NAT) share an opener's
// count, so it allows a burst of a few hundred.
struct GuessPolicy {
  double freeMisses = 8;     // on one connection before any delay
  DWORD firstDelayMs = 100;  // doubles with each miss after that
  DWORD longestDelayMs = HSE_MAX_RESPONSE_DELAY_MS;
  double closeAfter = 24;    // misses on one connection: it is closed
  double refuseAfter = 256;  // misses of one opener: it is refused
  std::chrono::seconds refusal{60};
  double forgetPerSecond = 0.25;  // every count forgets this many per second
  std::size_t remembered = 4096;  // connections, and openers, each
};

// The policy with KOBSRV_CONNECTION_MISSES (closeAfter; a third of it go
// undelayed) and KOBSRV_CLIENT_MISSES (refuseAfter) applied. False, with the
// refused setting named in `error`, for a value that is not a whole number
// in range; *policy then holds the defaults.
bool LoadGuessPolicy(GuessPolicy* policy, std::string* error);

class CHandleGuessGuard {
 public:
  using Clock = CTransceiverTable::Clock;

  struct Verdict {
    DWORD delayMs = 0;
    bool closeConnection = false;
  };

  explicit CHandleGuessGuard(const GuessPolicy& policy = {}, CTransceiverTable::Now now = &Clock::now);
  CHandleGuessGuard(const CHandleGuessGuard&) = delete;
  CHandleGuessGuard& operator=(const CHandleGuessGuard&) = delete;

  // Whole seconds (rounded up) the opener stays refused; 0 when it is not.
  std::uint32_t RefusedFor(std::string_view openerKey) const;
  // Counts one miss of `openerKey` on `connection` (empty: not known). A miss
  // that finds no memory is not counted.
  Verdict NoteMiss(std::string_view connection, std::string_view openerKey) noexcept;
  // Keys remembered now, connections and openers together.
  std::size_t Remembered() const;

 private:
  struct Count {
    double misses = 0;
    Clock::time_point seen;
    Clock::time_point refusedUntil;
  };
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  using Counts = std::unordered_map<std::string, Count, KeyHash, std::equal_to<>>;

  // The misses of `count` as of `now`, after what has leaked away.
  double Current(const Count& count, Clock::time_point now) const;
  // Adds one miss to `key`'s count and gives the count; makes room first when
  // the table is full.
  Count& AddMiss(Counts& counts, std::string_view key, Clock::time_point now);
  void MakeRoom(Counts& counts, Clock::time_point now);

  const GuessPolicy policy_;
  const CTransceiverTable::Now now_;
  mutable std::mutex lock_;
  Counts connections_;  // guarded by lock_
  Counts openers_;      // guarded by lock_
  // Whether openers_ holds anyone, read without the lock: most exchanges
  // come while nobody has missed at all.
  std::atomic<bool> anyOpener_{false};
};
