// The login step of a request, when the host has users: who the credentials
// prove, decided without holding the connection's thread.
//
// Credentials this connection verified last pass at once. Others are
// counted against the client's address (CLoginThrottle): refused there with
// 429, or let through after the address's delay; then credentials verified
// lately on any connection (CVerifiedCache) pass, and the rest go to the
// password threads (CVerifyPool), or get 503 when those are full. Connections
// that send the same value while it is being checked wait for that one
// check. The verdict comes back on each connection's own executor.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "host/AccessCheck.h"
#include "host/LoginThrottle.h"
#include "host/VerifiedCache.h"

class CVerifyPool;
struct LoginAttempt;

struct LoginOutcome {
  unsigned status = 0;  // 0: let in as `user`; else 401, 429 or 503
  std::string user;
  std::chrono::seconds retryAfter{0};  // with 429 and 503
  // The header lines that go with the refusal, each with its CR LF.
  std::string Fields() const;
};

// What the logins of every connection share; it outlives the connections.
class CLoginGate {
 public:
  // 503 answers ask the client to come back after this long.
  static constexpr std::chrono::seconds kBusyRetry{1};

  // The parts outlive the gate.
  CLoginGate(const CAccessCheck& access, CLoginThrottle& throttle, CVerifyPool& pool)
      : access_(access), throttle_(throttle), pool_(pool) {}
  CLoginGate(const CLoginGate&) = delete;
  CLoginGate& operator=(const CLoginGate&) = delete;

 private:
  friend class CLogin;
  using Waiting = std::vector<std::shared_ptr<LoginAttempt>>;

  // True when `attempt` is the first for its value and must be checked;
  // else it waits for the check in flight.
  bool Join(const std::shared_ptr<LoginAttempt>& attempt);
  // Hands the verdict on the value (`busy`: it could not be checked) to
  // every attempt that waits for it, each on its own executor.
  void Settle(const CAccessCheck::Fingerprint& fingerprint, const std::string& user, bool busy);

  const CAccessCheck& access_;
  CLoginThrottle& throttle_;
  CVerifyPool& pool_;
  CVerifiedCache verified_;
  std::mutex lock_;
  std::map<CAccessCheck::Fingerprint, Waiting> inFlight_;  // under lock_
};

// One connection's logins, one at a time; used on the connection's executor only.
class CLogin {
 public:
  using Done = std::function<void(LoginOutcome)>;

  // `executor` is the connection's own (a strand); `gate` outlives this
  // object, and may be null when the host has no users (Check is never called then).
  CLogin(boost::asio::any_io_executor executor, CLoginGate* gate);
  CLogin(const CLogin&) = delete;
  CLogin& operator=(const CLogin&) = delete;

  // Decides on `authorization` (the field's value, empty when there is
  // none) from a client at `peer`. `done` runs on the executor, at once or
  // later, and must keep this object alive until then (it holds the
  // connection). It is not run when Cancel comes first.
  void Check(std::string_view authorization, const CLoginThrottle::Key& peer, Done done);
  // Drops a check that waits out its address's delay. One on the password
  // threads runs to its end and still calls back.
  void Cancel();
  // Whether a check waits out its delay.
  bool Delayed() const { return delayed_; }

 private:
  friend class CLoginGate;
  using Clock = std::chrono::steady_clock;

  void Verify(std::shared_ptr<LoginAttempt> attempt);
  void Finish(LoginAttempt& attempt);

  boost::asio::any_io_executor executor_;
  CLoginGate* gate_;
  boost::asio::steady_timer delay_;
  bool delayed_ = false;
  // What this connection verified last; its next requests with the same
  // value pass without a check. Empty `user_`: nothing.
  CAccessCheck::Fingerprint verified_{};
  std::string user_;
};
