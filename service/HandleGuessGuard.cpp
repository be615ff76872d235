/*
 * Counts misses per connection and per opener key in two maps behind one mutex, and answers them
 * with growing delays, a closed connection or a timed refusal. NoteMiss does the counting and sets
 * the refusal; RefusedFor later reads that refusal under the same opener key. Counts leak away
 * with time, worked out from the last miss whenever a count is read, so no timer runs. Each map is
 * held to the policy's limit by evicting when a new key arrives.
 */
#include "service/HandleGuessGuard.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "platform/NumberSetting.h"

bool LoadGuessPolicy(GuessPolicy* policy, std::string* error) {
  *policy = GuessPolicy{};
  std::uint64_t closeAfter = 0;
  std::uint64_t refuseAfter = 0;
  try {
    if (!ReadNumberSetting("KOBSRV_CONNECTION_MISSES", 1, UINT32_MAX, static_cast<std::uint64_t>(policy->closeAfter),
                           &closeAfter, error) ||
        !ReadNumberSetting("KOBSRV_CLIENT_MISSES", 1, UINT32_MAX, static_cast<std::uint64_t>(policy->refuseAfter),
                           &refuseAfter, error)) {
      return false;
    }
  } catch (const std::bad_alloc&) {
    return false;  // only the wording of a refusal allocates
  }
  // Written only after both settings were read, so a failed load leaves the defaults in place.
  policy->closeAfter = static_cast<double>(closeAfter);
  // Whole-number division: 10 gives 3 free misses, while 2 gives 0, so that the very first miss is
  // delayed.
  policy->freeMisses = static_cast<double>(closeAfter / 3);
  policy->refuseAfter = static_cast<double>(refuseAfter);
  return true;
}

CHandleGuessGuard::CHandleGuessGuard(const GuessPolicy& policy, CTransceiverTable::Now now)
    : policy_(policy), now_(now) {}

// Leaks without storing: 5 misses, 10 quiet seconds and a rate of 0.1 give 4. The caller holds
// lock_.
double CHandleGuessGuard::Current(const Count& count, Clock::time_point now) const {
  const double quiet = std::chrono::duration<double>(now - count.seen).count();
  return std::max(0.0, count.misses - quiet * policy_.forgetPerSecond);
}

std::uint32_t CHandleGuessGuard::RefusedFor(std::string_view openerKey) const {
  // Asked on every exchange: most of the time nobody has missed at all.
  if (!anyOpener_.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = openers_.find(openerKey);
  if (found == openers_.end()) return 0;
  const Clock::time_point now = now_();
  if (found->second.refusedUntil <= now) return 0;
  const double left = std::chrono::duration<double>(found->second.refusedUntil - now).count();
  // Rounded up, so 0.2 seconds left reads as 1 and 0 always means not refused.
  return static_cast<std::uint32_t>(std::ceil(left));
}

void CHandleGuessGuard::MakeRoom(Counts& counts, Clock::time_point now) {
  // Forgotten and unrefused keys go first; else the one with fewest misses.
  auto fewest = counts.end();
  for (auto it = counts.begin(); it != counts.end();) {
    const bool refused = it->second.refusedUntil > now;
    const double misses = Current(it->second, now);
    if (!refused && misses == 0) {
      it = counts.erase(it);
      continue;
    }
    if (!refused && (fewest == counts.end() || misses < Current(fewest->second, now))) fewest = it;
    ++it;
  }
  // If the sweep freed a place, no key with a live count is lost.
  if (counts.size() < policy_.remembered) return;
  // Every key left is under refusal: the one whose refusal ends soonest goes.
  if (fewest == counts.end()) {
    fewest = std::min_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
      return a.second.refusedUntil < b.second.refusedUntil;
    });
  }
  counts.erase(fewest);
}

CHandleGuessGuard::Count& CHandleGuessGuard::AddMiss(Counts& counts, std::string_view key, Clock::time_point now) {
  auto found = counts.find(key);
  if (found == counts.end()) {
    if (counts.size() >= policy_.remembered) MakeRoom(counts, now);
    found = counts.try_emplace(std::string(key)).first;
    found->second.seen = now;
  }
  Count& count = found->second;
  // The leak is taken before seen moves to now; the other way round nothing would ever be
  // forgotten.
  count.misses = Current(count, now) + 1;
  count.seen = now;
  return count;
}

CHandleGuessGuard::Verdict CHandleGuessGuard::NoteMiss(std::string_view connection,
                                                       std::string_view openerKey) noexcept {
  Verdict verdict;
  std::lock_guard<std::mutex> guard(lock_);
  const Clock::time_point now = now_();
  try {
    Count& opener = AddMiss(openers_, openerKey, now);
    anyOpener_.store(true, std::memory_order_release);
    // Misses during a refusal still count but do not prolong it.
    if (opener.misses >= policy_.refuseAfter && opener.refusedUntil <= now) {
      opener.refusedUntil = now + policy_.refusal;
      verdict.closeConnection = true;
    }
    if (connection.empty()) return verdict;
    const double misses = AddMiss(connections_, connection, now).misses;
    if (misses >= policy_.closeAfter) verdict.closeConnection = true;
    // With 3 free misses, the 4th waits firstDelayMs, the 5th twice that, the 6th four times. A
    // count leaked to 4.9 rounds to one doubling, like a full 5.
    if (misses > policy_.freeMisses) {
      // Rounded, so that a count leaked a little below a whole miss while its
      // answers waited still doubles the delay as the miss before it did.
      const double doublings = std::clamp(std::round(misses - policy_.freeMisses - 1), 0.0, 31.0);
      const double delay = policy_.firstDelayMs * std::exp2(doublings);
      verdict.delayMs = static_cast<DWORD>(std::min<double>(delay, policy_.longestDelayMs));
    }
  } catch (const std::bad_alloc&) {
    // Uncounted: the request is still answered as not open.
  }
  return verdict;
}

// Includes keys whose count has leaked to zero but which no sweep has removed yet.
std::size_t CHandleGuessGuard::Remembered() const {
  std::lock_guard<std::mutex> guard(lock_);
  return connections_.size() + openers_.size();
}
