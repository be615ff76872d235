#include "host/Login.h"

#include <openssl/crypto.h>

#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

#include "host/VerifyPool.h"

namespace asio = boost::asio;

// One check on its way, from the connection's executor to a password thread
// and back.
struct LoginAttempt {
  CLogin* login = nullptr;
  CBasicCredentials credentials;
  CAccessCheck::Fingerprint fingerprint{};
  CLoginThrottle::Key peer{};
  bool counted = false;  // the throttle counted it as a failure when it was admitted
  CLogin::Done done;
  // The connection's executor, counting as work of its lane while the check
  // runs elsewhere, so that the lane does not end before the verdict is back.
  asio::any_io_executor back;
  std::string user;   // the verdict; empty: refused
  bool busy = false;  // not checked: no password thread was free
};

namespace {

LoginOutcome Refusal(unsigned status, std::chrono::seconds retryAfter = {}) {
  LoginOutcome outcome;
  outcome.status = status;
  outcome.retryAfter = retryAfter;
  return outcome;
}

}  // namespace

std::string LoginOutcome::Fields() const {
  if (status == 401) return CAccessCheck::Challenge();
  if (retryAfter.count() > 0) return "Retry-After: " + std::to_string(retryAfter.count()) + "\r\n";
  return {};
}

bool CLoginGate::Join(const std::shared_ptr<LoginAttempt>& attempt) {
  std::lock_guard<std::mutex> guard(lock_);
  Waiting& waiting = inFlight_[attempt->fingerprint];
  waiting.push_back(attempt);
  return waiting.size() == 1;
}

void CLoginGate::Settle(const CAccessCheck::Fingerprint& fingerprint, const std::string& user, bool busy) {
  auto now = std::chrono::steady_clock::now();
  // Remembered first, so that the value's next connections find it rather than start a check.
  if (!user.empty()) verified_.Add(fingerprint, user, now);
  Waiting waiting;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = inFlight_.find(fingerprint);
    if (found == inFlight_.end()) return;
    waiting = std::move(found->second);
    inFlight_.erase(found);
  }
  for (auto& attempt : waiting) {
    // Each attempt counts for its own address, even when one check served many.
    if (busy || !user.empty()) {
      if (attempt->counted) throttle_.Forgive(attempt->peer);
    } else if (!attempt->counted) {
      throttle_.Fail(attempt->peer, now);
    }
    attempt->user = user;
    attempt->busy = busy;
    asio::any_io_executor back = attempt->back;
    // The attempt, and the connection its callback holds, end on their own executor.
    asio::post(back, [attempt = std::move(attempt)] { attempt->login->Finish(*attempt); });
  }
}

CLogin::CLogin(asio::any_io_executor executor, CLoginGate* gate) : executor_(executor), gate_(gate), delay_(executor) {}

void CLogin::Check(std::string_view authorization, const CLoginThrottle::Key& peer, Done done) {
  if (authorization.empty()) return done(Refusal(401));
  auto fingerprint = gate_->access_.FingerprintOf(authorization);
  if (!user_.empty() && CRYPTO_memcmp(fingerprint.data(), verified_.data(), fingerprint.size()) == 0) {
    LoginOutcome outcome;
    outcome.user = user_;
    return done(std::move(outcome));
  }
  user_.clear();
  auto attempt = std::make_shared<LoginAttempt>();
  // What is not Basic credentials at all costs nothing to refuse, so it is not counted.
  if (!attempt->credentials.Parse(authorization)) return done(Refusal(401));
  attempt->login = this;
  attempt->fingerprint = fingerprint;
  attempt->peer = peer;
  attempt->done = std::move(done);
  CLoginThrottle::Decision decision = gate_->throttle_.Admit(peer, Clock::now());
  if (decision.refused) return attempt->done(Refusal(429, decision.retryAfter));
  attempt->counted = decision.counted;
  if (decision.delay.count() == 0) return Verify(std::move(attempt));
  delayed_ = true;
  delay_.expires_after(decision.delay);
  delay_.async_wait([this, attempt](boost::system::error_code ec) mutable {
    delayed_ = false;
    if (!ec) Verify(std::move(attempt));
  });
}

void CLogin::Cancel() { delay_.cancel(); }

void CLogin::Verify(std::shared_ptr<LoginAttempt> attempt) {
  CLoginGate& gate = *gate_;
  attempt->user = gate.verified_.Find(attempt->fingerprint, Clock::now());
  if (!attempt->user.empty()) {
    if (attempt->counted) gate.throttle_.Forgive(attempt->peer);
    return Finish(*attempt);
  }
  attempt->back = asio::prefer(executor_, asio::execution::outstanding_work.tracked);
  if (!gate.Join(attempt)) {
    attempt->credentials.Wipe();  // the check in flight has its own copy
    return;
  }
  auto fingerprint = attempt->fingerprint;
  bool queued = gate.pool_.TryPost([&gate, attempt]() mutable {
    std::string user = gate.access_.Verify(attempt->credentials);
    attempt->credentials.Wipe();
    auto fingerprint = attempt->fingerprint;
    attempt.reset();  // the waiting list holds it until it is back on its executor
    gate.Settle(fingerprint, user, false);
  });
  if (!queued) gate.Settle(fingerprint, {}, true);
}

void CLogin::Finish(LoginAttempt& attempt) {
  if (attempt.busy) return attempt.done(Refusal(503, CLoginGate::kBusyRetry));
  if (attempt.user.empty()) return attempt.done(Refusal(401));
  verified_ = attempt.fingerprint;
  user_ = attempt.user;
  LoginOutcome outcome;
  outcome.user = std::move(attempt.user);
  attempt.done(std::move(outcome));
}
