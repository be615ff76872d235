// One client connection: reads its requests one after the other (pipelined
// ones from the buffer), refuses what the module must not see, calls the
// module for the rest and sends the framed responses in order.
//
// Everything of a connection runs on its strand, in the lane (io_context) the
// listener gave it. The module call runs inside a handler on the lane's
// thread; while it runs, the body reads and streamed writes it asks for are
// made synchronously on that thread (with time limits), so no thread is
// handed work. The call is marked as blocking, so that a long one gets its
// lane a helper thread and the lane's other connections go on. Only a
// login's password check leaves the lane (CLogin), and its verdict comes back.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "host/ConnectionStream.h"
#include "host/ControlBlockAdapter.h"
#include "host/Login.h"
#include "host/RequestBody.h"
#include "host/ResponseWriter.h"

struct CHostOptions;
class CAccessLog;
class CConnection;
class CExtensionModule;

// What every connection of a host shares; it outlives them all.
struct ConnectionContext {
  const CHostOptions& options;
  const CExtensionModule& module;
  CAccessLog* accessLog;               // null: no access log
  const std::atomic<bool>& stopping;   // set when the host stops
  boost::asio::ssl::context* tls = nullptr;  // null: plain HTTP
  CLoginGate* login = nullptr;               // null: every client is served
};

// Told when a connection ends, from its destructor.
class IConnectionOwner {
 public:
  virtual void Released(CConnection* connection) = 0;

 protected:
  ~IConnectionOwner() = default;
};

class CConnection : public std::enable_shared_from_this<CConnection>, private IResponseChannel {
 public:
  // Longest request target, and longest header block with the request line.
  static constexpr std::size_t kMaxRequestLine = 8 * 1024;
  static constexpr std::size_t kMaxHeaderBlock = 64 * 1024;

  // The socket's executor must be a strand of its own. `owner` outlives the connection.
  CConnection(boost::asio::ip::tcp::socket socket, const ConnectionContext& context,
              IConnectionOwner& owner);
  ~CConnection();
  CConnection(const CConnection&) = delete;
  CConnection& operator=(const CConnection&) = delete;

  void Start();
  // From any thread: the connection ends after the request in flight, at once
  // when it waits for a request or for its client to close.
  void Stop();
  // From any thread: closes the connection (after the module call in flight, if any).
  void Abort();

 private:
  using Parser = CRequestBody::Parser;
  enum Phase { kIdle, kHeader, kLogin, kBody, kModule, kWriting, kLinger, kClosed };

  void Begin();
  void ReadRequest();
  void OnRead(boost::system::error_code ec);
  void OnHeader();
  // The login step's answer; the request goes on with its body's `length` (nullopt: chunked).
  void OnLogin(LoginOutcome outcome, std::optional<std::uint64_t> length);
  void AfterLogin(std::optional<std::uint64_t> length);
  void ReadBody();
  void CallModule();
  void Refuse(unsigned status, std::string_view extraFields = {});
  void Send(std::span<const boost::asio::const_buffer> buffers);
  void OnSent(boost::system::error_code ec, std::size_t written);
  void AfterResponse();
  void Linger();
  void Close();
  void Log();

  void ArmDeadline(std::chrono::steady_clock::time_point deadline);
  void OnTimer(boost::system::error_code ec);

  bool SendAll(std::span<const boost::asio::const_buffer> buffers) override;
  bool CanKeepAlive() override;
  bool SendContinue();

  const ConnectionContext& context_;
  IConnectionOwner& owner_;
  CConnectionStream stream_;
  boost::asio::steady_timer timer_;
  boost::beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  CResponseWriter writer_;
  CRequestBody body_;
  CControlBlockAdapter adapter_;
  CLogin login_;
  std::string user_;  // who the request in flight authenticated as; empty: nobody

  Phase phase_ = kIdle;
  bool stopping_ = false;
  bool timerPending_ = false;
  bool waiting_ = false;  // an asynchronous operation runs under the deadline
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::steady_clock::time_point requestStart_;
  std::string remote_;
  CLoginThrottle::Key peer_{};  // the client's address as the login throttle counts it
  std::string logMethod_;
  std::string logTarget_;
  unsigned minorVersion_ = 1;
  std::array<boost::asio::const_buffer, 4> pending_;
  std::size_t pendingCount_ = 0;
  std::size_t lingerLeft_ = 0;
};
