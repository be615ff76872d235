// Accepts connections on one address and keeps track of them until they end,
// so that a stopping host can wait for them or close them.
//
// At most --max-connections are served at once: past it, a connection that
// waits for a request's first byte makes room, else the new one is refused
// at once (plain HTTP gets a fixed 503 first). An accept that fails for want
// of descriptors or memory is retried after a pause that grows to a cap, and
// told once per interval; service comes back by itself once they do.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "host/Connection.h"
#include "host/HostLog.h"

// Opens, binds and starts listening on `endpoint`. On failure `error` names
// the step and the address, after `prefix` (which option asked for it).
bool OpenListeningSocket(boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp::endpoint& endpoint,
                         const char* prefix, std::string& error);

class CListener : private IConnectionOwner {
 public:
  // Picks the io_context that serves a new connection.
  using LaneChooser = std::function<boost::asio::io_context&()>;
  // Takes one line for the operator (the host's error output) with its level.
  using Report = LevelReport;

  // How long the pause after a failed accept starts and most grows to, and
  // how often such failures are told.
  static constexpr std::chrono::milliseconds kFirstPause{10};
  static constexpr std::chrono::milliseconds kLongestPause{1000};
  static constexpr std::chrono::seconds kReportInterval{10};

  // `context` outlives the listener; the listener outlives its connections,
  // which holds as long as the io_contexts run until they have no work left.
  // The listener accepts on `io`; connections go where `chooseLane` says,
  // else on `io` too. The options' maxConnections 0 means no limit.
  CListener(boost::asio::io_context& io, const ConnectionContext& context, LaneChooser chooseLane = {},
            Report report = {});
  ~CListener();
  CListener(const CListener&) = delete;
  CListener& operator=(const CListener&) = delete;

  // Binds and listens; false with the reason in `error`.
  bool Open(const boost::asio::ip::tcp::endpoint& endpoint, std::string& error);
  boost::asio::ip::tcp::endpoint LocalEndpoint() const;
  void Start();

  // Stops accepting and asks every connection to end after its request in
  // flight. `drained` runs once, on some thread, when no connection is left.
  void Stop(std::function<void()> drained);
  // Closes every connection that is left.
  void AbortAll();

  // What the listener has done so far, for the metrics. From any thread.
  struct Figures {
    std::uint64_t open = 0;            // connections served now
    std::uint64_t accepted = 0;        // connections served since the start
    std::uint64_t refusedAtLimit = 0;  // refused past --max-connections
    std::uint64_t refusedAddress = 0;  // closed: from an address not served
    std::uint64_t evicted = 0;         // idle ones closed to make room
    std::uint64_t acceptFailures = 0;  // accepts that failed for want of descriptors or memory
  };
  Figures Count() const;
  // Accepting now: started, not stopped, and not pausing after a failed accept.
  bool Accepting() const { return accepting_.load(std::memory_order_relaxed); }

 private:
  void Accept();
  void OnAccept(boost::system::error_code ec, CConnectionStream::ClientSocket socket);
  void Serve(CConnectionStream::ClientSocket socket);
  // Retries the accept after a pause; `ec` says why it failed.
  void Pause(boost::system::error_code ec);
  // At the limit: closes the connection that has waited longest for a
  // request's first byte; false when none waits.
  bool MakeRoom();
  void Refuse(CConnectionStream::ClientSocket& socket);
  // Tells `line` unless a line of that kind went out within the interval.
  void Tell(LogLevel level, std::chrono::steady_clock::time_point& last, unsigned& missed, const std::string& line);
  void Released(CConnection* connection) override;
  bool PeerAllowed(const CConnectionStream::ClientSocket& socket) const;

  boost::asio::io_context& io_;
  LaneChooser chooseLane_;
  Report report_;
  const ConnectionContext& context_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_;
  std::chrono::milliseconds pause_ = kFirstPause;
  // The last report of each kind, and the failures not told since (strand only).
  std::chrono::steady_clock::time_point lastFailure_{};
  unsigned missedFailures_ = 0;
  std::chrono::steady_clock::time_point lastRefusal_{};
  unsigned missedRefusals_ = 0;
  std::atomic<bool> accepting_{false};
  std::atomic<std::uint64_t> accepted_{0};
  std::atomic<std::uint64_t> refusedAtLimit_{0};
  std::atomic<std::uint64_t> refusedAddress_{0};
  std::atomic<std::uint64_t> evicted_{0};
  std::atomic<std::uint64_t> acceptFailures_{0};
  mutable std::mutex lock_;
  std::unordered_map<CConnection*, std::weak_ptr<CConnection>> connections_;
  bool stopped_ = false;
  std::function<void()> drained_;
};
