// A connection's login step against the real check, throttle and password
// threads: what a connection verified passes again at once, verified values
// pass on new connections without a thread, a full queue answers 503, an
// address past its failures gets 429 unchecked, and every verdict comes back
// on the connection's strand.
#include "host/Login.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "host/Base64.h"
#include "host/PasswordHash.h"
#include "host/VerifyPool.h"

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr std::chrono::seconds kHang{30};

std::string Basic(const std::string& pair) { return "Basic " + EncodeBase64(pair); }

CUserFile Users() {
  CUserFile users;
  std::string text;
  for (auto [name, password] : {std::pair{"alice", "pw"}, std::pair{"bob", "pw2"}}) {
    PasswordHash hash;
    EXPECT_TRUE(HashPassword(password, kMinIterations, hash));
    text += std::string(name) + ":" + FormatPasswordHash(hash) + "\n";
  }
  std::string error;
  EXPECT_TRUE(users.Parse(text, "users", error)) << error;
  return users;
}

// One free failure, refused at three; one drains every 200 s.
CLoginThrottle::Policy Strict() {
  CLoginThrottle::Policy policy;
  policy.freeFailures = 1;
  policy.maxFailures = 3;
  policy.window = 600s;
  policy.firstDelay = 10ms;
  policy.maxDelay = 20ms;
  return policy;
}

struct Answer {
  bool called = false;
  bool onStrand = false;
  bool delayed = false;  // the check waited out a delay
  LoginOutcome outcome;
};

class LoginTest : public testing::Test {
 protected:
  explicit LoginTest(CLoginThrottle::Policy policy = {}, unsigned queue = 1)
      : access_(Users()), throttle_(policy), pool_(1, queue), gate_(access_, throttle_, pool_) {}

  std::unique_ptr<CLogin> NewConnection() { return std::make_unique<CLogin>(strand_, &gate_); }

  // One check, run on the strand until it has answered (or was dropped);
  // `meanwhile` runs on the strand once Check has returned.
  Answer Check(CLogin& login, const std::string& authorization, const char* peer = "10.0.0.1",
               std::function<void()> meanwhile = {}) {
    Answer answer;
    asio::post(strand_, [&] {
      login.Check(authorization, CLoginThrottle::KeyOf(asio::ip::make_address(peer)), [&](LoginOutcome outcome) {
        answer.called = true;
        answer.onStrand = strand_.running_in_this_thread();
        answer.outcome = std::move(outcome);
      });
      answer.delayed = login.Delayed();
      if (meanwhile) meanwhile();
    });
    io_.restart();
    io_.run_for(kHang);
    EXPECT_FALSE(login.Delayed());
    return answer;
  }

  // Holds the one password thread, and fills its queue unless told not to,
  // until the result is let go.
  std::shared_ptr<void> BlockPool(bool fillQueue = true) {
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    std::promise<void> started;
    auto running = started.get_future();
    EXPECT_TRUE(pool_.TryPost([released, started = std::make_shared<std::promise<void>>(std::move(started))] {
      started->set_value();
      released.wait();
    }));
    EXPECT_EQ(running.wait_for(kHang), std::future_status::ready);
    auto drained = std::make_shared<std::promise<void>>();
    if (fillQueue) {
      EXPECT_TRUE(pool_.TryPost([released, drained] {
        released.wait();
        drained->set_value();
      }));
    } else {
      drained->set_value();
    }
    // Let go, the queue is empty again before the test goes on.
    return std::shared_ptr<void>(nullptr, [release, drained](void*) {
      release->set_value();
      EXPECT_EQ(drained->get_future().wait_for(kHang), std::future_status::ready);
    });
  }

  asio::io_context io_;
  asio::strand<asio::io_context::executor_type> strand_{asio::make_strand(io_)};
  CAccessCheck access_;
  CLoginThrottle throttle_;
  CVerifyPool pool_;
  CLoginGate gate_;
};

TEST_F(LoginTest, AConnectionPassesAgainOnlyTheValueItVerifiedLast) {
  auto login = NewConnection();
  struct Step {
    std::string authorization;
    unsigned status;
    const char* user;
  } steps[] = {
      {Basic("alice:pw"), 0, "alice"},
      {Basic("alice:pw"), 0, "alice"},
      {Basic("alice:pw "), 401, ""},
      {"", 401, ""},
      {Basic("alice:pw"), 0, "alice"},
      {Basic("bob:pw2"), 0, "bob"},
      {"basic  " + EncodeBase64("bob:pw2"), 0, "bob"},
      {Basic("carol:pw"), 401, ""},
      {Basic(":pw"), 401, ""},
      {Basic("alicepw"), 401, ""},
      {"Bearer " + EncodeBase64("alice:pw"), 401, ""},
      {"Basic !!!!", 401, ""},
      {"Basic", 401, ""},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.authorization);
    Answer answer = Check(*login, step.authorization);
    ASSERT_TRUE(answer.called);
    EXPECT_TRUE(answer.onStrand);
    EXPECT_EQ(answer.outcome.status, step.status);
    EXPECT_EQ(answer.outcome.user, step.user);
    EXPECT_EQ(answer.outcome.Fields(), step.status == 401 ? CAccessCheck::Challenge() : "");
  }
}

TEST_F(LoginTest, VerifiedCredentialsNeedNoPasswordThread) {
  auto first = NewConnection();
  ASSERT_EQ(Check(*first, Basic("alice:pw")).outcome.user, "alice");
  auto blocked = BlockPool();
  struct Step {
    CLogin* login;
    std::string authorization;
    unsigned status;
    const char* user;
  };
  auto second = NewConnection();
  Step steps[] = {
      {first.get(), Basic("alice:pw"), 0, "alice"},   // what this connection verified
      {second.get(), Basic("alice:pw"), 0, "alice"},  // verified lately on another connection
      {second.get(), Basic("bob:pw2"), 503, ""},      // needs a thread, and none is free
      {second.get(), Basic("alice:pw"), 0, "alice"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.authorization);
    Answer answer = Check(*step.login, step.authorization);
    ASSERT_TRUE(answer.called);
    EXPECT_EQ(answer.outcome.status, step.status);
    EXPECT_EQ(answer.outcome.user, step.user);
    if (step.status == 503) {
      EXPECT_EQ(answer.outcome.Fields(), "Retry-After: 1\r\n");
    }
  }
  blocked.reset();
  Answer bob = Check(*second, Basic("bob:pw2"));
  EXPECT_TRUE(bob.onStrand);
  EXPECT_EQ(bob.outcome.user, "bob");
}

class StrictLoginTest : public LoginTest {
 protected:
  // Room in the queue for two checks at once: on a loaded machine a check
  // may still wait there when the next one's delay is over.
  StrictLoginTest() : LoginTest(Strict(), 2) {}
};

TEST_F(StrictLoginTest, AnAddressPastItsFailuresIsRefusedUnchecked) {
  auto login = NewConnection();
  struct Step {
    const char* peer;
    std::string authorization;
    bool delayed;
    unsigned status;
    const char* fields;
  } steps[] = {
      {"10.0.0.1", Basic("alice:wrong"), false, 401, nullptr},
      {"10.0.0.1", Basic("mallory:pw"), true, 401, nullptr},
      {"10.0.0.1", Basic("alice:wrong"), true, 401, nullptr},
      {"10.0.0.1", Basic("alice:pw"), false, 429, "Retry-After: 200\r\n"},
      {"10.0.0.2", Basic("alice:pw"), false, 0, ""},
      {"10.0.0.1", Basic("alice:pw"), false, 0, ""},  // this connection verified it just now
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(i);
    // Refused without a check: the password thread is busy, yet 429 comes at once.
    auto blocked = step.status == 429 ? BlockPool() : nullptr;
    Answer answer = Check(*login, step.authorization, step.peer);
    ASSERT_TRUE(answer.called);
    EXPECT_TRUE(answer.onStrand);
    EXPECT_EQ(answer.delayed, step.delayed);
    EXPECT_EQ(answer.outcome.status, step.status);
    EXPECT_EQ(answer.outcome.Fields(), step.fields ? step.fields : CAccessCheck::Challenge());
  }
}

TEST_F(StrictLoginTest, CancelDropsADelayedCheckAndItStillCounts) {
  CLoginThrottle::Key peer = CLoginThrottle::KeyOf(asio::ip::make_address("10.0.0.1"));
  throttle_.Fail(peer, std::chrono::steady_clock::now());  // the free failure
  auto login = NewConnection();
  Answer answer = Check(*login, Basic("alice:pw"), "10.0.0.1", [&] { login->Cancel(); });
  EXPECT_TRUE(answer.delayed);
  EXPECT_FALSE(answer.called);
  // A client that leaves during its delay has used the attempt.
  EXPECT_EQ(throttle_.Admit(peer, std::chrono::steady_clock::now()).delay, 20ms);
}

TEST_F(StrictLoginTest, AttemptsPastTheFreeOnesCannotSlipThroughTogether) {
  CLoginThrottle::Key peer = CLoginThrottle::KeyOf(asio::ip::make_address("10.0.0.1"));
  throttle_.Fail(peer, std::chrono::steady_clock::now());
  // Three connections of the address at once, while none has its verdict:
  // two fill the address's last attempts, the third is refused at once.
  std::unique_ptr<CLogin> logins[] = {NewConnection(), NewConnection(), NewConnection()};
  Answer others[2];
  Answer first = Check(*logins[0], Basic("alice:wrong"), "10.0.0.1", [&] {
    for (int i = 0; i < 2; ++i) {
      logins[i + 1]->Check(Basic("alice:wrong" + std::to_string(i)), peer, [&, i](LoginOutcome outcome) {
        others[i].called = true;
        others[i].outcome = std::move(outcome);
      });
      others[i].delayed = logins[i + 1]->Delayed();
    }
  });
  EXPECT_TRUE(first.delayed);
  EXPECT_EQ(first.outcome.status, 401u);
  EXPECT_TRUE(others[0].delayed);
  EXPECT_EQ(others[0].outcome.status, 401u);
  EXPECT_FALSE(others[1].delayed);
  EXPECT_EQ(others[1].outcome.status, 429u);
  EXPECT_TRUE(throttle_.Admit(peer, std::chrono::steady_clock::now()).refused);
}

TEST_F(LoginTest, OneCheckServesEveryConnectionThatSendsTheSameValue) {
  // The thread is busy and the queue has room for one check: two connections
  // share it, the third, with another value, finds the queue full.
  auto blocked = BlockPool(false);
  std::unique_ptr<CLogin> logins[] = {NewConnection(), NewConnection(), NewConnection()};
  Answer answers[3];
  CLoginThrottle::Key peer = CLoginThrottle::KeyOf(asio::ip::make_address("10.0.0.1"));
  asio::post(strand_, [&] {
    for (int i = 0; i < 3; ++i) {
      logins[i]->Check(Basic(i < 2 ? "alice:pw" : "alice:wrong"), peer, [&, i](LoginOutcome outcome) {
        answers[i].called = true;
        answers[i].outcome = std::move(outcome);
      });
    }
  });
  io_.run_for(100ms);
  EXPECT_FALSE(answers[0].called);
  EXPECT_FALSE(answers[1].called);
  EXPECT_EQ(answers[2].outcome.status, 503u);  // another value needs a thread of its own
  blocked.reset();
  io_.restart();
  io_.run_for(kHang);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(answers[i].called);
    EXPECT_EQ(answers[i].outcome.user, "alice");
  }
}

}  // namespace
