#include "host/Connection.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "host/AccessLog.h"
#include "host/ExtensionModule.h"
#include "host/HostOptions.h"
#include "host/RequestTarget.h"
#include "host/WorkerPool.h"

namespace asio = boost::asio;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

namespace {

// Room in the connection's buffer beyond a whole header block and the read-ahead.
constexpr std::size_t kReadSlack = 64 * 1024;
// Body reads ahead of the module take at least this much when they can.
constexpr std::size_t kMinRead = 4096;
// After the last response of a closing connection, bytes still arriving are
// read and dropped for a short while, so the client gets the response rather
// than a reset.
constexpr std::size_t kLingerBytes = 1 << 20;
constexpr std::chrono::milliseconds kLingerTime{2000};
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// A failure of the transport rather than of the request (over TLS any failure
// of the record layer), which leaves nothing to answer.
bool IsDisconnect(const boost::system::error_code& ec) {
  return ec == http::error::end_of_stream || ec == http::error::partial_message ||
         ec.category() != http::make_error_code(http::error::end_of_stream).category();
}

// Whether a header block over the limit was too long already in its request line.
bool RequestLineTooLong(const boost::beast::flat_buffer& buffer) {
  std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
  auto end = text.find('\n');
  return (end == std::string_view::npos ? text.size() : end) > CConnection::kMaxRequestLine;
}

// Whether a request line that the parser refused names a well-formed HTTP
// version other than 1.0 and 1.1.
bool VersionUnsupported(const boost::beast::flat_buffer& buffer) {
  std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
  text = text.substr(0, text.find('\r'));
  if (text.size() < 8) return false;
  std::string_view version = text.substr(text.size() - 8);
  return version.substr(0, 5) == "HTTP/" && std::isdigit(static_cast<unsigned char>(version[5])) &&
         version[6] == '.' && std::isdigit(static_cast<unsigned char>(version[7]));
}

}  // namespace

CConnection::CConnection(asio::ip::tcp::socket socket, const ConnectionContext& context,
                         IConnectionOwner& owner)
    : context_(context),
      owner_(owner),
      stream_(std::move(socket), context.tls, context.options.idleTimeout),
      timer_(stream_.get_executor()),
      buffer_(kMaxHeaderBlock + static_cast<std::size_t>(context.options.readAhead) + kReadSlack),
      writer_(*this),
      body_(buffer_, stream_, [this] { return SendContinue(); }),
      adapter_(body_, writer_),
      login_(stream_.get_executor(), context.login) {}

CConnection::~CConnection() { owner_.Released(this); }

void CConnection::Start() {
  boost::system::error_code ec;
  // Non-blocking for the synchronous reads and writes of a module call, which
  // wait with their own time limits; without delay, since responses go whole.
  auto& socket = stream_.Socket();
  socket.non_blocking(true, ec);
  socket.set_option(asio::ip::tcp::no_delay(true), ec);
  auto peer = socket.remote_endpoint(ec);
  remote_ = ec ? "-" : peer.address().to_string();
  if (!ec) peer_ = CLoginThrottle::KeyOf(peer.address());
  asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->Begin(); });
}

void CConnection::Begin() {
  if (!stream_.Tls()) return ReadRequest();
  // The handshake counts against the time allowed for the first request's header.
  ArmDeadline(Clock::now() + context_.options.headerTimeout);
  stream_.AsyncHandshake([self = shared_from_this()](boost::system::error_code ec) {
    self->waiting_ = false;
    if (ec || self->phase_ == kClosed) return self->Close();
    self->ReadRequest();
  });
}

void CConnection::Stop() {
  asio::post(stream_.get_executor(), [self = shared_from_this()] {
    self->stopping_ = true;
    // A login that waits out its address's delay is no request worth finishing.
    if (self->phase_ == kIdle || self->phase_ == kLinger || self->login_.Delayed()) self->Close();
  });
}

void CConnection::Abort() {
  asio::post(stream_.get_executor(), [self = shared_from_this()] { self->Close(); });
}

void CConnection::ReadRequest() {
  if (stopping_ || context_.stopping) return Close();
  parser_.emplace();
  parser_->header_limit(kMaxHeaderBlock);
  // The host checks the announced length itself and reads the body its own way.
  // The largest value, not "none": this Beast compares a missing limit as the smallest.
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  requestStart_ = Clock::now();
  phase_ = buffer_.size() ? kHeader : kIdle;
  ArmDeadline(requestStart_ + (buffer_.size() ? context_.options.headerTimeout : context_.options.idleTimeout));
  http::async_read_some(stream_, buffer_, *parser_,
                        [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                          self->OnRead(ec);
                        });
}

void CConnection::OnRead(boost::system::error_code ec) {
  waiting_ = false;
  if (ec == http::error::need_buffer) ec = {};  // the header is done; the body waits
  if (ec) {
    if (IsDisconnect(ec) || phase_ == kClosed) return Close();
    minorVersion_ = 1;
    logMethod_ = "-";
    logTarget_ = "-";
    writer_.Begin(1, false, false);
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      // The request line is in the buffer still when it was too long itself.
      bool lineParsed = !parser_->get().target().empty();
      bool longLine = lineParsed ? parser_->get().target().size() > kMaxRequestLine : RequestLineTooLong(buffer_);
      return Refuse(longLine ? 414 : 431);
    }
    if (ec == http::error::bad_version && VersionUnsupported(buffer_)) return Refuse(505);
    return Refuse(400);
  }
  if (!parser_->is_header_done()) {
    // The first bytes of a request end the idle wait; the header has its own limit.
    if (phase_ == kIdle) {
      phase_ = kHeader;
      ArmDeadline(requestStart_ + context_.options.headerTimeout);
    } else {
      ArmDeadline(deadline_);  // the same deadline, for the next read
    }
    http::async_read_some(stream_, buffer_, *parser_,
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                            self->OnRead(ec);
                          });
    return;
  }
  OnHeader();
}

void CConnection::OnHeader() {
  auto& request = parser_->get();
  unsigned version = request.version();
  minorVersion_ = version % 10;
  logMethod_.assign(request.method_string().data(), request.method_string().size());
  logTarget_.assign(request.target().data(), request.target().size());
  bool head = request.method() == http::verb::head;
  writer_.Begin(minorVersion_, head, request.keep_alive());

  const CHostOptions& options = context_.options;
  std::optional<std::uint64_t> length;
  if (!parser_->chunked()) {
    // The parser has checked that the field, when there is one, is one decimal number.
    auto field = request[http::field::content_length];
    std::uint64_t value = 0;
    std::from_chars(field.data(), field.data() + field.size(), value);
    length = value;
  } else {
    parser_->body_limit(options.maxBody);
  }
  // Set up before any refusal, so that a refused request keeps the connection
  // only when its body is already here and can be dropped.
  body_.Begin(length, &*parser_, 0, false);
  body_.SealReadAhead();
  // A request body in a coding other than chunked has no length a server can
  // know; read as no body, its bytes would pass for the next request.
  if (!parser_->chunked() && request.count(http::field::transfer_encoding)) {
    writer_.Begin(minorVersion_, head, false);
    return Refuse(400);
  }
  if (request.target().size() > kMaxRequestLine) return Refuse(414);
  // Nothing past the framing is told to a client that has not proved who it is.
  user_.clear();
  if (!context_.login) return AfterLogin(length);
  phase_ = kLogin;
  auto authorization = request[http::field::authorization];
  login_.Check(std::string_view(authorization.data(), authorization.size()), peer_,
               [self = shared_from_this(), length](LoginOutcome outcome) {
                 self->OnLogin(std::move(outcome), length);
               });
}

void CConnection::OnLogin(LoginOutcome outcome, std::optional<std::uint64_t> length) {
  if (phase_ == kClosed) return;
  if (outcome.status) return Refuse(outcome.status, outcome.Fields());
  user_ = std::move(outcome.user);
  AfterLogin(length);
}

void CConnection::AfterLogin(std::optional<std::uint64_t> length) {
  auto& request = parser_->get();
  const CHostOptions& options = context_.options;
  unsigned version = request.version();
  // A body over the limit is not read; the connection closes after the answer.
  if (length && *length > options.maxBody) return Refuse(413);
  auto expect = request[http::field::expect];
  // HTTP/1.0 clients know no interim answers.
  bool expectContinue = version == 11 && boost::beast::iequals(expect, "100-continue");
  std::string_view target(request.target().data(), request.target().size());
  RequestTarget parts;
  TargetMatch match = SplitRequestTarget(target, options.urlPath, parts);
  if (match != TargetMatch::kModule) return Refuse(match == TargetMatch::kMalformed ? 400 : 404);
  body_.Begin(length, &*parser_, static_cast<std::size_t>(options.readAhead), expectContinue);
  ReadBody();
}

void CConnection::ReadBody() {
  std::size_t missing = body_.ReadAheadMissing();
  if (missing == 0) {
    body_.SealReadAhead();
    return CallModule();
  }
  if (!body_.Continue()) return Close();
  phase_ = kBody;
  ArmDeadline(Clock::now() + context_.options.idleTimeout);
  std::size_t room = buffer_.max_size() - buffer_.size();
  auto space = buffer_.prepare(std::min(room, std::max(missing, kMinRead)));
  stream_.async_read_some(space, [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
    self->waiting_ = false;
    self->buffer_.commit(n);
    if (ec) return self->Close();  // the client left or stalled before the module saw the request
    self->ReadBody();
  });
}

void CConnection::CallModule() {
  phase_ = kModule;
  auto& request = parser_->get();
  std::string_view target(request.target().data(), request.target().size());
  RequestTarget parts;
  SplitRequestTarget(target, context_.options.urlPath, parts);
  ControlBlockRequest call;
  call.method = std::string_view(request.method_string().data(), request.method_string().size());
  call.query = parts.query;
  call.pathInfo = parts.pathInfo;
  call.url = parts.path;
  call.protocol = minorVersion_ == 0 ? "HTTP/1.0" : "HTTP/1.1";
  call.remoteAddress = remote_;
  call.remoteUser = user_;
  call.fields = &request.base();
  EXTENSION_CONTROL_BLOCK* ecb = adapter_.Begin(call);
  DWORD result = 0;
  {
    CWorkerPool::CBlockingCall blocking;
    result = context_.module.HttpExtensionProc(ecb);
  }
  body_.Finish();
  bool succeeded = result == HSE_STATUS_SUCCESS || result == HSE_STATUS_SUCCESS_AND_KEEP_CONN;
  auto out = writer_.Finish(ecb->dwHttpStatusCode, succeeded);
  Log();
  Send(out);
}

void CConnection::Refuse(unsigned status, std::string_view extraFields) {
  auto out = writer_.Refuse(status, extraFields);
  body_.Finish();
  Log();
  Send(out);
}

void CConnection::Send(std::span<const asio::const_buffer> buffers) {
  phase_ = kWriting;
  if (writer_.ClientGone()) return Close();
  pendingCount_ = 0;
  for (const auto& b : buffers)
    if (b.size()) pending_[pendingCount_++] = b;
  if (pendingCount_ == 0) return AfterResponse();
  // Most responses leave in this one non-blocking write; what the socket does
  // not take at once is sent asynchronously.
  boost::system::error_code ec;
  std::size_t written = stream_.TryWrite(std::span(pending_.data(), pendingCount_), ec);
  if (ec && ec != asio::error::would_block) return Close();
  OnSent({}, written);
}

void CConnection::OnSent(boost::system::error_code ec, std::size_t written) {
  waiting_ = false;
  if (ec) return Close();
  std::size_t first = 0;
  while (first < pendingCount_ && written >= pending_[first].size()) written -= pending_[first++].size();
  if (first == pendingCount_) return AfterResponse();
  pending_[first] += written;
  std::copy(pending_.begin() + first, pending_.begin() + pendingCount_, pending_.begin());
  pendingCount_ -= first;
  ArmDeadline(Clock::now() + context_.options.idleTimeout);
  stream_.async_write_some(std::span(pending_.data(), pendingCount_),
                           [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                             self->OnSent(ec, n);
                           });
}

void CConnection::AfterResponse() {
  if (writer_.KeepAlive() && CanKeepAlive()) return ReadRequest();
  Linger();
}

void CConnection::Linger() {
  phase_ = kLinger;
  ArmDeadline(Clock::now() + std::min<std::chrono::milliseconds>(kLingerTime, context_.options.idleTimeout));
  if (stream_.Tls()) {
    // close_notify tells the client the response is whole; what it still
    // sends is dropped until its own close_notify, its close or the deadline.
    stream_.AsyncTlsShutdown([self = shared_from_this()](boost::system::error_code) {
      self->waiting_ = false;
      self->Close();
    });
    return;
  }
  boost::system::error_code ec;
  stream_.Socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (ec) return Close();
  lingerLeft_ = kLingerBytes;
  buffer_.clear();
  auto drain = [self = shared_from_this()](auto& next, boost::system::error_code ec, std::size_t n) -> void {
    self->waiting_ = false;
    if (ec || n >= self->lingerLeft_) return self->Close();
    self->lingerLeft_ -= n;
    self->waiting_ = true;
    self->stream_.Socket().async_read_some(self->buffer_.prepare(kMinRead),
                                  [self, next](boost::system::error_code ec, std::size_t n) {
                                    next(next, ec, n);
                                  });
  };
  drain(drain, {}, 0);
}

void CConnection::Close() {
  if (phase_ == kClosed) return;
  phase_ = kClosed;
  waiting_ = false;
  timer_.cancel();
  login_.Cancel();
  stream_.Close();
}

void CConnection::Log() {
  if (context_.accessLog)
    context_.accessLog->Add(remote_, user_, logMethod_, logTarget_, minorVersion_, writer_.Status(),
                            writer_.BodyBytes());
}

void CConnection::ArmDeadline(Clock::time_point deadline) {
  deadline_ = deadline;
  waiting_ = true;
  // The timer is moved only when the new deadline comes sooner; a later one is
  // found when the timer fires, so a kept connection rarely touches it.
  if (timerPending_ && timer_.expiry() <= deadline) return;
  timer_.expires_at(deadline);
  timerPending_ = true;
  timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) { self->OnTimer(ec); });
}

void CConnection::OnTimer(boost::system::error_code ec) {
  if (ec == asio::error::operation_aborted) return;  // moved, or the connection closed
  timerPending_ = false;
  if (phase_ == kClosed || !waiting_) return;
  if (Clock::now() >= deadline_) return Close();  // ends the waiting operation too
  ArmDeadline(deadline_);
}

bool CConnection::SendAll(std::span<const asio::const_buffer> buffers) {
  boost::system::error_code ec;
  asio::write(stream_, buffers, ec);
  return !ec;
}

bool CConnection::CanKeepAlive() { return !stopping_ && !context_.stopping && body_.Complete(); }

bool CConnection::SendContinue() {
  if (writer_.Committed()) return true;
  asio::const_buffer line(kContinue.data(), kContinue.size());
  return SendAll(std::span(&line, 1));
}
