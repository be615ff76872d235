// One client connection: reads its requests one after the other (pipelined
// ones from the buffer), refuses what the module must not see, receives each
// body whole, calls the module and sends the framed responses in order.
//
// Everything of a connection runs on its strand, in the lane (io_context) the
// listener gave it, and no thread ever waits for the client: the header comes
// in reads of growing size fed to Beast's parser, the body goes into memory
// or a temporary file before the module is called, and what the module
// writes leaves at once when the socket takes it and is queued otherwise, to
// be sent once the call has returned. The module call is marked as blocking,
// so that a long one gets its lane a helper thread. A login's password check
// leaves the lane (CLogin), and its verdict comes back to the connection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "host/ConnectionStream.h"
#include "host/ControlBlockAdapter.h"
#include "host/HttpSyntax.h"
#include "host/Login.h"
#include "host/OutputQueue.h"
#include "host/RequestBody.h"
#include "host/RequestTarget.h"
#include "host/ResponseWriter.h"

struct CHostBudgets;
struct CHostOptions;
class CAccessLog;
class CConnection;
class CExtensionModule;
class CHostMetrics;

// What every connection of a host shares; it outlives them all.
struct ConnectionContext {
  const CHostOptions& options;
  const CExtensionModule& module;
  CAccessLog* accessLog;              // null: no access log
  const std::atomic<bool>& stopping;  // set when the host stops
  CHostBudgets& budgets;
  boost::asio::ssl::context* tls = nullptr;  // null: plain HTTP
  CLoginGate* login = nullptr;               // null: every client is served
  CHostMetrics* metrics = nullptr;           // null: requests are not counted
};

// Told when a connection ends, from its destructor.
class IConnectionOwner {
 public:
  virtual void Released(CConnection* connection) = 0;

 protected:
  ~IConnectionOwner() = default;
};

class CConnection final : public std::enable_shared_from_this<CConnection>,
                          private IResponseChannel,
                          private IRequestControl {
 public:
  // Longest request target, and longest header block with the request line.
  static constexpr std::size_t kMaxRequestLine = 8 * 1024;
  static constexpr std::size_t kMaxHeaderBlock = 64 * 1024;

  // The socket's executor must be a strand of its own. `owner` outlives the connection.
  CConnection(CConnectionStream::ClientSocket socket, const ConnectionContext& context, IConnectionOwner& owner);
  ~CConnection();
  CConnection(const CConnection&) = delete;
  CConnection& operator=(const CConnection&) = delete;

  void Start();
  // From any thread: the connection ends after the request in flight, at once
  // when it waits for a request, is in the middle of a header, or waits for
  // its client to close; a held-back response goes out now.
  void Stop();
  // From any thread: closes the connection (after the module call in flight, if any).
  void Abort();
  // From any thread: closes the connection if it still waits for the first
  // byte of a request, to make room for a new one.
  void Evict();
  // Since when the connection waits for the first byte of a request (steady
  // clock ticks), 0 while it does not. From any thread.
  std::int64_t IdleSince() const { return idleSince_.load(std::memory_order_relaxed); }

 private:
  using Clock = std::chrono::steady_clock;
  using Parser = CRequestBody::Parser;
  static constexpr std::size_t kNotCalled = static_cast<std::size_t>(-1);
  enum Phase { kIdle, kHeader, kLogin, kBody, kModule, kDelay, kSending, kLinger, kClosed };

  void Begin();
  void ReadRequest();
  void ReadHeader();
  void ParseHeader();
  void OnHeader();
  void CheckAccess();
  // The login step's verdict; a verified request goes on to OnAccessChecked.
  void OnLogin(LoginOutcome outcome);
  void OnAccessChecked();
  void StartBody(bool expectContinue);
  void ReceiveBody();
  void OnBodyError(boost::system::error_code ec);
  void CallModule();
  void RefuseMalformed(unsigned status);
  void Refuse(unsigned status, std::string_view extraFields = {});
  bool DropBody();
  void Send(std::span<const boost::asio::const_buffer> buffers);
  bool Queue(std::span<const boost::asio::const_buffer> buffers);
  bool TrySendQueued();
  void Flush();
  void OnDrained();
  void EndDelay();
  void AfterResponse();
  void Linger();
  void Close();
  // Records the answered request in the access log and the metrics;
  // `command` is its command's label index when the module was called.
  void Log(std::size_t command = kNotCalled);
  // `now` counts only when `idle`.
  void SetIdle(bool idle, Clock::time_point now = {});
  Clock::time_point BodyDeadline() const;

  void ArmDeadline(Clock::time_point deadline);
  void OnTimer(boost::system::error_code ec);

  bool SendAll(std::span<const boost::asio::const_buffer> buffers) override;
  bool CanKeepAlive() override;
  void DelayResponse(std::chrono::milliseconds delay) override;

  const ConnectionContext& context_;
  IConnectionOwner& owner_;
  CConnectionStream stream_;
  boost::asio::basic_waitable_timer<Clock, boost::asio::wait_traits<Clock>, CConnectionStream::executor_type> timer_;
  boost::beast::flat_buffer buffer_;  // bytes received and not yet parsed
  std::optional<Parser> parser_;
  CResponseWriter writer_;
  CRequestBody body_;
  COutputQueue queue_;
  CControlBlockAdapter adapter_;
  CLogin login_;
  std::string user_;            // who the request in flight authenticated as; empty: nobody
  RequestTarget target_;        // the request target's parts, views into the parser's request
  RequestFieldSummary fields_;  // what the host reads of the request's fields, views into them

  Phase phase_ = kIdle;
  bool stopping_ = false;
  bool firstRequest_ = true;
  bool timerPending_ = false;
  bool writing_ = false;          // an asynchronous write is in flight
  bool lineChecked_ = false;      // the request line has passed the host's own check
  bool parseFailed_ = false;      // the parser has given up on the request
  bool requestComplete_ = false;  // the request's body has been read or dropped whole
  std::atomic<std::int64_t> idleSince_{0};
  std::optional<std::uint64_t> bodyLength_;  // nullopt: chunked
  std::size_t headerTaken_ = 0;              // header bytes the parser has taken
  std::size_t bodyRead_ = 0;                 // size of the next body read
  Clock::time_point deadline_;
  Clock::time_point acceptTime_;
  std::optional<Clock::time_point> bodyStart_;   // when the body was first waited for
  std::optional<Clock::time_point> delayUntil_;  // the module holds its response back till then
  std::string remote_;
  CLoginThrottle::Key peer_{};  // the client's address as the login throttle counts it
  unsigned short remotePort_ = 0;
  std::string logMethod_;
  std::string logTarget_;
  const std::uint64_t number_;  // the connection's number in the host's life
  std::uint64_t requestsLogged_ = 0;
  Clock::time_point requestStart_;  // the request's first byte
  unsigned minorVersion_ = 1;
  std::size_t lingerLeft_ = 0;
};
