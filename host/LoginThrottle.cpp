/*
 * Keeps one point in time per client address, when its failures will have drained, and derives the
 * rest from how far ahead of now it lies. Admit turns that distance into a pass, a delay or a
 * refusal; Fail and counted admissions move the point later, and Forgive moves it back. One mutex
 * guards the table.
 */
#include "host/LoginThrottle.h"

#include <algorithm>

namespace {

// Past this many doublings every delay is the longest one anyway.
constexpr unsigned kMaxDoublings = 30;

}  // namespace

CLoginThrottle::CLoginThrottle(const Policy& policy)
    : policy_(policy),
      drain_(std::chrono::duration_cast<Clock::duration>(policy.window) / std::max(1u, policy.maxFailures)),
      addresses_(policy.maxAddresses) {}

CLoginThrottle::Decision CLoginThrottle::Admit(const Key& address, Clock::time_point now) {
  std::lock_guard<std::mutex> guard(lock_);
  Decision decision;
  Entry* entry = addresses_.Find(address);
  if (!entry) return decision;
  Clock::time_point start = std::max(entry->clear, now);
  // With the default policy drain_ is 30 s: seven fresh failures leave 210 s, and the attempt
  // waits 250 ms doubled twice, 1000 ms.
  Clock::duration backlog = start - now;
  // Failures not yet drained, a part-drained one counted whole.
  auto failures = static_cast<unsigned long long>((backlog + drain_ - Clock::duration(1)) / drain_);
  if (failures < policy_.freeFailures) return decision;
  if (failures >= policy_.maxFailures) {
    decision.refused = true;
    // The time until one failure fewer than the limit is left: 600 s of backlog gives 600 - 30 *
    // 19 = 30 s.
    auto wait = backlog - drain_ * (policy_.maxFailures - 1);
    decision.retryAfter = std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(wait));
    refused_.fetch_add(1, std::memory_order_relaxed);
    return decision;
  }
  auto doublings = std::min<unsigned long long>(failures - policy_.freeFailures, kMaxDoublings);
  decision.delay = std::min(
      policy_.maxDelay, std::chrono::duration_cast<std::chrono::milliseconds>(policy_.firstDelay * (1ll << doublings)));
  decision.counted = true;
  entry->clear = start + drain_;
  if (decision.delay.count() > 0) delayed_.fetch_add(1, std::memory_order_relaxed);
  return decision;
}

void CLoginThrottle::Fail(const Key& address, Clock::time_point now) {
  std::lock_guard<std::mutex> guard(lock_);
  Entry& entry = addresses_.Get(address);
  // Counts from now when the point has passed, so a quiet time earns no credit.
  entry.clear = std::max(entry.clear, now) + drain_;
}

void CLoginThrottle::Forgive(const Key& address) {
  std::lock_guard<std::mutex> guard(lock_);
  if (Entry* entry = addresses_.Find(address)) entry->clear -= drain_;
}

std::size_t CLoginThrottle::Addresses() const {
  std::lock_guard<std::mutex> guard(lock_);
  return addresses_.Size();
}

CLoginThrottle::Key CLoginThrottle::KeyOf(const boost::asio::ip::address& address) {
  Key key{};
  if (address.is_v6() && !address.to_v6().is_v4_mapped()) {
    auto bytes = address.to_v6().to_bytes();
    // The other eight bytes stay zero, so all addresses of a /64 share one key.
    std::copy(bytes.begin(), bytes.begin() + 8, key.begin());
    return key;
  }
  auto v4 =
      address.is_v4() ? address.to_v4() : boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  auto bytes = v4.to_bytes();
  key[10] = key[11] = 0xff;
  std::copy(bytes.begin(), bytes.end(), key.begin() + 12);
  return key;
}
