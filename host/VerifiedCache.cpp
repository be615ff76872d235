/*
 * Keeps the user of a verified fingerprint with the time it was added, one mutex covering both
 * lookup and insertion.
 */
#include "host/VerifiedCache.h"

std::string CVerifiedCache::Find(const CAccessCheck::Fingerprint& fingerprint, Clock::time_point now) {
  std::lock_guard<std::mutex> guard(lock_);
  Entry* entry = entries_.Find(fingerprint);
  if (!entry) return {};
  if (now - entry->verified >= kLifetime) {
    entries_.Erase(fingerprint);
    return {};
  }
  // Copied out while the lock is held, since a later Add may change the entry.
  return entry->user;
}

void CVerifiedCache::Add(const CAccessCheck::Fingerprint& fingerprint, const std::string& user, Clock::time_point now) {
  std::lock_guard<std::mutex> guard(lock_);
  Entry& entry = entries_.Get(fingerprint);
  entry.user = user;
  entry.verified = now;
}
