// Failed logins per client address on a clock the test moves: free ones,
// doubling delays, refusal with the time until the next admission, the
// drain, addresses apart from each other, and the table's bound.
#include "host/LoginThrottle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;
using Clock = CLoginThrottle::Clock;

CLoginThrottle::Key KeyOf(const std::string& address) {
  return CLoginThrottle::KeyOf(boost::asio::ip::make_address(address));
}

// Two free failures, five at most, one drains every 10 s.
CLoginThrottle::Policy SmallPolicy() {
  CLoginThrottle::Policy policy;
  policy.freeFailures = 2;
  policy.maxFailures = 5;
  policy.window = 50s;
  policy.firstDelay = 100ms;
  policy.maxDelay = 300ms;
  return policy;
}

TEST(LoginThrottleTest, DelaysThenRefusesAnAddressUntilItsFailuresDrain) {
  CLoginThrottle throttle(SmallPolicy());
  const Clock::time_point start = Clock::time_point() + 1h;
  enum Action { kAdmit, kFail, kForgive };
  struct Step {
    std::chrono::milliseconds at;
    const char* address;
    Action action;
    bool refused = false;  // the rest for kAdmit only
    std::chrono::milliseconds delay{};
    bool counted = false;
    std::chrono::seconds retryAfter{};
  } steps[] = {
      {0ms, "10.0.0.1", kAdmit, false, 0ms, false, 0s},
      {0ms, "10.0.0.1", kFail},
      {0ms, "10.0.0.1", kAdmit, false, 0ms, false, 0s},
      {0ms, "10.0.0.1", kAdmit, false, 0ms, false, 0s},  // free ones may run side by side
      {0ms, "10.0.0.1", kFail},
      {0ms, "10.0.0.1", kAdmit, false, 100ms, true, 0s},  // past them, counted when admitted
      {0ms, "10.0.0.1", kAdmit, false, 200ms, true, 0s},
      {0ms, "10.0.0.1", kForgive},  // that one proved right
      {0ms, "10.0.0.1", kAdmit, false, 200ms, true, 0s},
      {0ms, "10.0.0.1", kAdmit, false, 300ms, true, 0s},        // 400 ms, cut to the longest delay
      {0ms, "10.0.0.1", kAdmit, true, 0ms, false, 10s},         // 50 s of failures; admitted again below 40 s
      {0ms, "10.0.0.1", kAdmit, true, 0ms, false, 10s},         // a refusal is not counted
      {0ms, "10.0.0.2", kAdmit, false, 0ms, false, 0s},         // another address is not held up
      {0ms, "::ffff:10.0.0.1", kAdmit, true, 0ms, false, 10s},  // the same address, mapped
      {9'500ms, "10.0.0.1", kAdmit, true, 0ms, false, 1s},      // half a second left, rounded up
      {10'000ms, "10.0.0.1", kAdmit, false, 300ms, true, 0s},
      {10'000ms, "10.0.0.1", kAdmit, true, 0ms, false, 10s},
      {40'000ms, "10.0.0.1", kAdmit, false, 100ms, true, 0s},  // three drained, two left
      {70'000ms, "10.0.0.1", kAdmit, false, 0ms, false, 0s},   // all drained
      // Free attempts that ran side by side and all failed drain at the same rate.
      {70'000ms, "10.0.0.1", kFail},
      {70'000ms, "10.0.0.1", kFail},
      {70'000ms, "10.0.0.1", kFail},
      {70'000ms, "10.0.0.1", kFail},
      {70'000ms, "10.0.0.1", kFail},
      {70'000ms, "10.0.0.1", kFail},
      {70'000ms, "10.0.0.1", kFail},
      {70'000ms, "10.0.0.1", kAdmit, true, 0ms, false, 30s},
      {100'000ms, "10.0.0.1", kAdmit, false, 300ms, true, 0s},
      {100'000ms, "10.0.0.2", kFail},
      {100'000ms, "10.0.0.2", kForgive},
      {100'000ms, "10.0.0.2", kForgive},  // more forgiven than counted earns nothing
      {100'000ms, "10.0.0.2", kFail},
      {100'000ms, "10.0.0.2", kFail},
      {100'000ms, "10.0.0.2", kAdmit, false, 100ms, true, 0s},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(std::to_string(i) + ": " + step.address + " at " + std::to_string(step.at.count()) + " ms");
    CLoginThrottle::Key key = KeyOf(step.address);
    if (step.action == kFail) {
      throttle.Fail(key, start + step.at);
    } else if (step.action == kForgive) {
      throttle.Forgive(key);
    } else {
      CLoginThrottle::Decision decision = throttle.Admit(key, start + step.at);
      EXPECT_EQ(decision.refused, step.refused);
      EXPECT_EQ(decision.delay, step.delay);
      EXPECT_EQ(decision.counted, step.counted);
      EXPECT_EQ(decision.retryAfter, step.retryAfter);
    }
  }
}

TEST(LoginThrottleTest, AddressesCountAsOneClientEach) {
  struct Row {
    const char* a;
    const char* b;
    bool same;
  } rows[] = {
      {"192.0.2.1", "192.0.2.1", true},
      {"192.0.2.1", "::ffff:192.0.2.1", true},
      {"192.0.2.1", "192.0.2.2", false},
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},  // one /64
      {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
      {"::1", "::", true},
      {"::", "0.0.0.0", false},
      {"::ffff:0:0", "0.0.0.0", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " " + row.b);
    EXPECT_EQ(KeyOf(row.a) == KeyOf(row.b), row.same);
  }
}

TEST(LoginThrottleTest, RemembersABoundedNumberOfAddresses) {
  CLoginThrottle::Policy policy = SmallPolicy();
  policy.maxAddresses = 3;
  CLoginThrottle throttle(policy);
  const Clock::time_point now = Clock::time_point() + 1h;
  for (int i = 0; i < 5; ++i) throttle.Fail(KeyOf("10.0.0.1"), now);
  EXPECT_TRUE(throttle.Admit(KeyOf("10.0.0.1"), now).refused);
  // An address that is not refused is not remembered.
  throttle.Admit(KeyOf("10.0.0.9"), now);
  EXPECT_EQ(throttle.Addresses(), 1u);
  // Seen again, an address stays; the one seen longest ago gives way.
  throttle.Fail(KeyOf("10.0.0.2"), now);
  throttle.Fail(KeyOf("10.0.0.3"), now);
  EXPECT_TRUE(throttle.Admit(KeyOf("10.0.0.1"), now).refused);
  throttle.Fail(KeyOf("10.0.0.4"), now);
  EXPECT_EQ(throttle.Addresses(), 3u);
  EXPECT_TRUE(throttle.Admit(KeyOf("10.0.0.1"), now).refused);  // 10.0.0.2 went
  throttle.Fail(KeyOf("10.0.0.5"), now);
  throttle.Fail(KeyOf("10.0.0.6"), now);
  throttle.Fail(KeyOf("10.0.0.7"), now);
  EXPECT_EQ(throttle.Addresses(), 3u);
  EXPECT_FALSE(throttle.Admit(KeyOf("10.0.0.1"), now).refused);  // forgotten at last
}

}  // namespace
