#include "host/Connection.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/error.hpp>

#include "host/AccessLog.h"
#include "host/ExtensionModule.h"
#include "host/HostMetrics.h"
#include "host/HostOptions.h"
#include "host/HttpSyntax.h"
#include "host/RequestTarget.h"
#include "host/WorkerPool.h"
#include "platform/AsciiText.h"

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// A header is read in pieces that start this small and grow with what has
// come, so that an idle or slow connection holds a few KiB, not the limit.
constexpr std::size_t kFirstHeaderRead = 512;
// Body reads start at the small size and double while they come back full.
constexpr std::size_t kMinBodyRead = 4096;
constexpr std::size_t kMaxBodyRead = 64 * 1024;
// A kept connection holds on to this much of its receive buffer between requests.
constexpr std::size_t kKeptBuffer = 4096;
// After the last response of a closing connection, bytes still arriving are
// read and dropped for a short while, so the client gets the response rather
// than a reset.
constexpr std::size_t kLingerRead = 4096;
constexpr std::size_t kLingerBytes = 1 << 20;
constexpr std::chrono::milliseconds kLingerTime{2000};
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Connections are numbered for the access log, one count for the process.
std::atomic<std::uint64_t> connectionsMade{0};

std::string_view Text(const boost::beast::flat_buffer& buffer) {
  return std::string_view(static_cast<const char*>(buffer.data().data()), buffer.size());
}

}  // namespace

CConnection::CConnection(CConnectionStream::ClientSocket socket, const ConnectionContext& context,
                         IConnectionOwner& owner)
    : context_(context),
      owner_(owner),
      stream_(std::move(socket), context.tls),
      timer_(stream_.get_executor()),
      writer_(*this),
      body_(context.options, context.budgets),
      queue_(context.options, context.budgets),
      adapter_(body_, writer_, *this),
      login_(stream_.get_executor(), context.login),
      number_(connectionsMade.fetch_add(1, std::memory_order_relaxed) + 1) {}

CConnection::~CConnection() { owner_.Released(this); }

void CConnection::Start() {
  boost::system::error_code ec;
  // Non-blocking for the writes tried at once; without delay, since responses go whole.
  auto& socket = stream_.Socket();
  socket.non_blocking(true, ec);
  socket.set_option(asio::ip::tcp::no_delay(true), ec);
  auto peer = socket.remote_endpoint(ec);
  remote_ = ec ? "-" : peer.address().to_string();
  if (!ec) peer_ = CLoginThrottle::KeyOf(peer.address());
  remotePort_ = ec ? 0 : peer.port();
  acceptTime_ = Clock::now();
  SetIdle(true, acceptTime_);
  asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->Begin(); });
}

void CConnection::Begin() {
  // The first request's header, the TLS handshake included, counts from the accept.
  ArmDeadline(acceptTime_ + context_.options.headerTimeout);
  if (!stream_.Tls()) return ReadRequest();
  stream_.AsyncHandshake([self = shared_from_this()](boost::system::error_code ec) {
    if (ec || self->phase_ == kClosed) return self->Close();
    self->ReadRequest();
  });
}

void CConnection::Stop() {
  asio::post(stream_.get_executor(), [self = shared_from_this()] {
    self->stopping_ = true;
    if (self->phase_ == kIdle || self->phase_ == kHeader || self->phase_ == kLinger) return self->Close();
    // A login that waits out its address's delay is no request worth finishing.
    if (self->login_.Delayed()) return self->Close();
    if (self->phase_ == kDelay) self->EndDelay();
  });
}

void CConnection::Abort() {
  asio::post(stream_.get_executor(), [self = shared_from_this()] { self->Close(); });
}

void CConnection::Evict() {
  idleSince_.store(0, std::memory_order_relaxed);
  asio::post(stream_.get_executor(), [self = shared_from_this()] {
    // The waiting read ends with operation_aborted and closes the connection,
    // unless it has taken bytes already: then a request begins and stays.
    boost::system::error_code ec;
    if (self->phase_ == kIdle) self->stream_.Socket().cancel(ec);
  });
}

void CConnection::SetIdle(bool idle, Clock::time_point now) {
  std::int64_t since = idle ? std::max<std::int64_t>(1, now.time_since_epoch().count()) : 0;
  idleSince_.store(since, std::memory_order_relaxed);
}

void CConnection::ReadRequest() {
  if (stopping_ || context_.stopping) return Close();
  parser_.emplace();
  parser_->header_limit(kMaxHeaderBlock);
  // The host checks the announced length itself and takes the body its own way.
  // The largest value, not "none": this Beast compares a missing limit as the smallest.
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  parser_->get().body() = &body_;
  lineChecked_ = parseFailed_ = requestComplete_ = false;
  headerTaken_ = 0;
  delayUntil_.reset();
  if (buffer_.size() == 0) {
    phase_ = kIdle;
    if (!firstRequest_) {
      if (buffer_.capacity() > kKeptBuffer) buffer_.shrink_to_fit();
      auto now = Clock::now();
      SetIdle(true, now);
      ArmDeadline(now + context_.options.idleTimeout);
    }
    return ReadHeader();
  }
  // A pipelined request: its bytes are here already.
  phase_ = kHeader;
  requestStart_ = Clock::now();
  ArmDeadline(requestStart_ + context_.options.headerTimeout);
  ParseHeader();
}

void CConnection::ReadHeader() {
  std::size_t room = kMaxHeaderBlock - std::min(kMaxHeaderBlock - 1, headerTaken_ + buffer_.size());
  std::size_t size = std::min(std::max(kFirstHeaderRead, buffer_.size()), room);
  stream_.async_read_some(buffer_.prepare(size),
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                            self->buffer_.commit(n);
                            if (ec || self->phase_ == kClosed) return self->Close();
                            if (self->phase_ == kIdle) {
                              // The first bytes end the idle wait; the header has its own limit.
                              self->SetIdle(false);
                              self->requestStart_ = Clock::now();
                              self->phase_ = kHeader;
                              if (!self->firstRequest_)
                                self->ArmDeadline(self->requestStart_ + self->context_.options.headerTimeout);
                            }
                            self->ParseHeader();
                          });
}

void CConnection::ParseHeader() {
  if (!lineChecked_) {
    // Empty lines before a request line are skipped, as a server must.
    if (std::size_t empty = LeadingEmptyLines(Text(buffer_))) buffer_.consume(empty);
    if (buffer_.size() == 0) return ReadHeader();
    std::size_t minor = std::string_view::npos;
    switch (CheckRequestLine(Text(buffer_), kMaxHeaderBlock, minor)) {
      case RequestLine::kIncomplete:
        return ReadHeader();
      case RequestLine::kTooLong:
        return RefuseMalformed(414);
      case RequestLine::kMalformed:
        return RefuseMalformed(400);
      case RequestLine::kUnsupported:
        return RefuseMalformed(505);
      case RequestLine::kValid:
        break;
    }
    // HTTP/1.x is served as HTTP/1.1, which is all the parser knows of it.
    if (minor != std::string_view::npos) static_cast<char*>(buffer_.data().data())[minor] = '1';
    lineChecked_ = true;
  }
  boost::system::error_code ec;
  std::size_t taken = parser_->put(buffer_.data(), ec);
  buffer_.consume(taken);
  headerTaken_ += taken;
  if (ec == http::error::need_more) {
    if (headerTaken_ + buffer_.size() >= kMaxHeaderBlock) return RefuseMalformed(431);
    return ReadHeader();
  }
  if (ec) return RefuseMalformed(ec == http::error::header_limit ? 431 : 400);
  OnHeader();
}

void CConnection::OnHeader() {
  auto& request = parser_->get();
  unsigned version = request.version();
  minorVersion_ = version % 10;
  logMethod_.assign(request.method_string().data(), request.method_string().size());
  logTarget_.assign(request.target().data(), request.target().size());
  bool head = request.method() == http::verb::head;
  fields_ = SummarizeRequestFields(request.base());
  writer_.Begin(minorVersion_, head, WantsKeepAlive(fields_, version));
  bodyLength_.reset();
  if (!parser_->chunked()) {
    // The parser has checked that the field, when there is one, is one decimal number.
    std::uint64_t value = 0;
    std::from_chars(fields_.contentLength.data(), fields_.contentLength.data() + fields_.contentLength.size(), value);
    bodyLength_ = value;
  }
  body_.Begin(bodyLength_);
  // A request body in a coding other than chunked has no length a server can
  // know; read as no body, its bytes would pass for the next request.
  if (!parser_->chunked() && fields_.transferEncoding) {
    writer_.CloseAfter();
    return Refuse(400);
  }
  if (unsigned status = CheckRequestFields(fields_, version)) {
    writer_.CloseAfter();
    return Refuse(status);
  }
  if (request.target().size() > kMaxRequestLine) return Refuse(414);
  CheckAccess();
}

void CConnection::CheckAccess() {
  // Nothing past the framing is told to a client that has not proved who it is.
  user_.clear();
  if (!context_.login) return OnAccessChecked();
  phase_ = kLogin;
  login_.Check(fields_.authorization, peer_,
               [self = shared_from_this()](LoginOutcome outcome) { self->OnLogin(std::move(outcome)); });
}

void CConnection::OnLogin(LoginOutcome outcome) {
  if (phase_ == kClosed) return;
  if (outcome.status) return Refuse(outcome.status, outcome.Fields());
  user_ = std::move(outcome.user);
  OnAccessChecked();
}

void CConnection::OnAccessChecked() {
  auto& request = parser_->get();
  // A body over the limit is not read; the connection closes after the answer.
  if (bodyLength_ && *bodyLength_ > context_.options.maxBody) {
    writer_.CloseAfter();
    return Refuse(413);
  }
  std::string_view target(request.target().data(), request.target().size());
  TargetMatch match = SplitRequestTarget(target, context_.options.urlPath, target_);
  if (match != TargetMatch::kModule) return Refuse(match == TargetMatch::kMalformed ? 400 : 404);
  // HTTP/1.0 clients know no interim answers.
  StartBody(minorVersion_ == 1 && EqualNoCase(fields_.expect, "100-continue"));
}

void CConnection::StartBody(bool expectContinue) {
  phase_ = kBody;
  // Read when the body is first waited for: a body that came with its header never is.
  bodyStart_.reset();
  bodyRead_ = kMinBodyRead;
  if (parser_->chunked()) parser_->body_limit(context_.options.maxBody);
  parser_->eager(true);
  // Only now that nothing refuses the request may the client send its body.
  if (expectContinue && !parser_->is_done() && buffer_.size() == 0) {
    asio::const_buffer line(kContinue.data(), kContinue.size());
    if (!Queue(std::span(&line, 1))) return Close();
    Flush();
  }
  ReceiveBody();
}

void CConnection::ReceiveBody() {
  if (buffer_.size() && !parser_->is_done()) {
    boost::system::error_code ec;
    std::size_t taken = parser_->put(buffer_.data(), ec);
    buffer_.consume(taken);
    if (ec && ec != http::error::need_more) return OnBodyError(ec);
  }
  if (parser_->is_done()) return CallModule();
  if (!bodyStart_) bodyStart_ = Clock::now();
  ArmDeadline(BodyDeadline());
  std::size_t size = bodyRead_;
  if (bodyLength_) size = static_cast<std::size_t>(std::min<std::uint64_t>(size, *bodyLength_ - body_.Received()));
  stream_.async_read_some(buffer_.prepare(size),
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                            self->buffer_.commit(n);
                            // A client that leaves or stalls before its body is whole gets no answer.
                            if (ec || self->phase_ == kClosed) return self->Close();
                            if (n == self->bodyRead_) self->bodyRead_ = std::min(kMaxBodyRead, 2 * n);
                            self->ReceiveBody();
                          });
}

void CConnection::OnBodyError(boost::system::error_code ec) {
  parseFailed_ = true;
  unsigned status = 400;  // a malformed chunk
  if (ec == http::error::body_limit) status = 413;
  if (ec == CRequestBody::NoRoom()) status = 503;
  writer_.CloseAfter();
  Refuse(status);
}

CConnection::Clock::time_point CConnection::BodyDeadline() const {
  const CHostOptions& options = context_.options;
  auto allowance = options.bodyTimeout;
  // Like a minimum rate: every bodyMinRate bytes received buy one second more.
  if (options.bodyMinRate) allowance += std::chrono::milliseconds(body_.Received() * 1000 / options.bodyMinRate);
  return *bodyStart_ + std::min(allowance, options.bodyDeadline);
}

void CConnection::CallModule() {
  phase_ = kModule;
  requestComplete_ = true;
  if (!body_.PrepareForModule(static_cast<std::size_t>(context_.options.readAhead))) return Refuse(500);
  auto& request = parser_->get();
  ControlBlockRequest call;
  call.method = std::string_view(request.method_string().data(), request.method_string().size());
  call.query = target_.query;
  call.pathInfo = target_.pathInfo;
  call.url = target_.path;
  call.protocol = minorVersion_ == 0 ? "HTTP/1.0" : "HTTP/1.1";
  call.remoteAddress = remote_;
  call.remotePort = remotePort_;
  call.remoteUser = user_;
  call.fields = &request.base();
  call.contentType = fields_.contentType;
  std::size_t command = context_.metrics ? context_.metrics->Labels().Of(call.method, call.query) : kNotCalled;
  EXTENSION_CONTROL_BLOCK* ecb = adapter_.Begin(call);
  DWORD result = 0;
  {
    CWorkerPool::CBlockingCall blocking;
    result = context_.module.HttpExtensionProc(ecb);
  }
  bool succeeded = result == HSE_STATUS_SUCCESS || result == HSE_STATUS_SUCCESS_AND_KEEP_CONN;
  auto out = writer_.Finish(ecb->dwHttpStatusCode, succeeded);
  Log(command);
  body_.Release();
  Send(out);
}

void CConnection::RefuseMalformed(unsigned status) {
  parseFailed_ = true;
  minorVersion_ = 1;
  logMethod_ = "-";
  logTarget_ = "-";
  writer_.Begin(1, false, false);
  Refuse(status);
}

void CConnection::Refuse(unsigned status, std::string_view extraFields) {
  // Set before the head is made, so that a refused request keeps the
  // connection only when its body is here already and can be dropped.
  requestComplete_ = DropBody();
  auto out = writer_.Refuse(status, extraFields);
  Log();
  body_.Release();
  Send(out);
}

bool CConnection::DropBody() {
  if (parseFailed_ || !parser_ || !parser_->is_header_done()) return false;
  if (!parser_->is_done() && buffer_.size()) {
    body_.Discard();
    parser_->eager(true);
    boost::system::error_code ec;
    buffer_.consume(parser_->put(buffer_.data(), ec));
    if (ec && ec != http::error::need_more) return false;
  }
  return parser_->is_done();
}

void CConnection::Send(std::span<const asio::const_buffer> buffers) {
  if (writer_.ClientGone() || !Queue(buffers)) return Close();
  // What the socket did not take is in the queue now, counted against the
  // budgets; the writer's copy of a held body is not needed any more.
  writer_.Shrink();
  if (delayUntil_) {
    phase_ = kDelay;
    return ArmDeadline(*delayUntil_);
  }
  phase_ = kSending;
  ArmDeadline(Clock::now() + context_.options.idleTimeout);
  Flush();
}

bool CConnection::SendAll(std::span<const asio::const_buffer> buffers) { return Queue(buffers); }

bool CConnection::Queue(std::span<const asio::const_buffer> buffers) {
  // Most responses leave in one non-blocking write; what the socket does not
  // take goes behind what is queued already.
  std::size_t sent = 0;
  if (!delayUntil_ && !writing_ && !stream_.Tls()) {
    if (!TrySendQueued()) return false;
    if (queue_.Empty()) {
      boost::system::error_code ec;
      sent = stream_.TryWrite(buffers, ec);
      if (ec && ec != asio::error::would_block) return false;
    }
  }
  for (const auto& b : buffers) {
    if (sent >= b.size()) {
      sent -= b.size();
      continue;
    }
    if (!queue_.Append(static_cast<const char*>(b.data()) + sent, b.size() - sent)) return false;
    sent = 0;
  }
  return true;
}

bool CConnection::TrySendQueued() {
  while (!queue_.Empty()) {
    bool failed = false;
    auto front = queue_.Front(failed);
    if (failed) return false;
    boost::system::error_code ec;
    std::size_t n = stream_.TryWrite(front, ec);
    if (ec == asio::error::would_block) return true;
    if (ec) return false;
    queue_.Consume(n);
  }
  return true;
}

void CConnection::Flush() {
  if (writing_ || phase_ == kClosed) return;
  if (!stream_.Tls() && !TrySendQueued()) return Close();
  if (queue_.Empty()) return OnDrained();
  bool failed = false;
  auto front = queue_.Front(failed);
  if (failed) return Close();
  writing_ = true;
  if (phase_ == kSending) ArmDeadline(Clock::now() + context_.options.idleTimeout);
  stream_.async_write_some(front, [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
    self->writing_ = false;
    if (ec || self->phase_ == kClosed) return self->Close();
    self->queue_.Consume(n);
    self->Flush();
  });
}

void CConnection::OnDrained() {
  // An interim answer has gone while the body still comes: nothing more to do.
  if (phase_ != kSending) return;
  AfterResponse();
}

void CConnection::DelayResponse(std::chrono::milliseconds delay) {
  auto until = Clock::now() + delay;
  if (!delayUntil_ || *delayUntil_ < until) delayUntil_ = until;
}

void CConnection::EndDelay() {
  delayUntil_.reset();
  phase_ = kSending;
  ArmDeadline(Clock::now() + context_.options.idleTimeout);
  Flush();
}

void CConnection::AfterResponse() {
  firstRequest_ = false;
  if (writer_.KeepAlive() && CanKeepAlive()) return ReadRequest();
  Linger();
}

void CConnection::Linger() {
  phase_ = kLinger;
  ArmDeadline(Clock::now() + std::min<std::chrono::milliseconds>(kLingerTime, context_.options.idleTimeout));
  if (stream_.Tls()) {
    // close_notify tells the client the response is whole; what it still
    // sends is dropped until its own close_notify, its close or the deadline.
    stream_.AsyncTlsShutdown([self = shared_from_this()](boost::system::error_code) { self->Close(); });
    return;
  }
  boost::system::error_code ec;
  stream_.Socket().shutdown(CConnectionStream::ClientSocket::shutdown_send, ec);
  if (ec) return Close();
  lingerLeft_ = kLingerBytes;
  buffer_.clear();
  auto drain = [self = shared_from_this()](auto& next, boost::system::error_code ec, std::size_t n) -> void {
    if (ec || n >= self->lingerLeft_ || self->phase_ == kClosed) return self->Close();
    self->lingerLeft_ -= n;
    self->stream_.Socket().async_read_some(
        self->buffer_.prepare(kLingerRead),
        [self, next](boost::system::error_code ec, std::size_t n) { next(next, ec, n); });
  };
  drain(drain, {}, 0);
}

void CConnection::Close() {
  if (phase_ == kClosed) return;
  phase_ = kClosed;
  SetIdle(false);
  timer_.cancel();
  login_.Cancel();
  // Operations in flight end with operation_aborted; the queue they may
  // point into goes with the connection.
  stream_.Close();
  body_.Release();
}

void CConnection::Log(std::size_t command) {
  static_assert(kNotCalled == CHostMetrics::kNoCommand);
  ++requestsLogged_;
  if (!context_.accessLog && !context_.metrics) return;
  auto duration = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - requestStart_);
  if (context_.metrics)
    context_.metrics->Count({writer_.Status(), command, duration, body_.Received(), writer_.BodyBytes()});
  if (!context_.accessLog) return;
  AccessRecord record;
  record.connection = number_;
  record.request = requestsLogged_;
  record.client = remote_;
  record.user = user_;
  record.method = logMethod_;
  record.target = logTarget_;
  record.minorVersion = minorVersion_;
  record.status = writer_.Status();
  record.bytesIn = body_.Received();
  record.bytesOut = writer_.BodyBytes();
  record.duration = duration;
  context_.accessLog->Add(record);
}

void CConnection::ArmDeadline(Clock::time_point deadline) {
  deadline_ = deadline;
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
  if (phase_ == kClosed) return;
  if (Clock::now() < deadline_) return ArmDeadline(deadline_);
  if (phase_ == kDelay) return EndDelay();
  // Any other phase waits for the client (a module call holds the strand):
  // closing the socket ends the wait.
  Close();
}

bool CConnection::CanKeepAlive() { return !stopping_ && !context_.stopping && requestComplete_; }
