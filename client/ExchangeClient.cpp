#include "client/ExchangeClient.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "client/ClientResult.h"
#include "protocol/ReplyMessage.h"
#include "protocol/RequestFrame.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// Largest response body taken: a reply is at most a read's worth, but raw
// bodies may ask for anything.
constexpr std::uint64_t kMaxResponseBody = 16 * 1024 * 1024;
// How often a waiting exchange looks whether it is to end.
constexpr std::chrono::milliseconds kInterruptPoll{50};
// The read buffer's room from the start: the parser reads no more than the
// room there is (at least 512 bytes), and a body it takes leaves the buffer
// empty, so a buffer left to grow by itself reads a large reply 512 bytes at
// a time. Beast reads at most 64 KiB at once whatever the room.
constexpr std::size_t kReadBufferRoom = 64 * 1024;

// EVP_EncodeBlock writes 4 characters for every 3 bytes begun, then a NUL, so the buffer has room
// for one more and is cut back to the length returned. 5 bytes give 4 * ((5 + 2) / 3) + 1 = 9
// characters, of which 8 are kept.
std::string Base64(std::string_view bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace

std::string BuildOpenRequest(std::string_view name) { return BuildRequest(ITEM_KIND_OPEN, 0, name); }

std::string BuildStatRequest(TransceiverHandle handle) { return BuildRequest(ITEM_KIND_STAT, handle, {}); }

std::string BuildReadRequest(TransceiverHandle handle, std::uint64_t offset, std::uint32_t length) {
  char payload[kReadPayloadSize];
  WriteField64(payload, kReadOffsetOffset, offset);
  WriteField32(payload, kReadLengthOffset, length);
  // The size is given explicitly because the fields may hold zero bytes, at which a view made from
  // the bare pointer would end.
  return BuildRequest(ITEM_KIND_READ, handle, std::string_view(payload, sizeof payload));
}

std::string BuildEchoRequest(TransceiverHandle handle, std::string_view payload) {
  return BuildRequest(ITEM_KIND_ECHO, handle, payload);
}

std::string BuildCloseRequest(TransceiverHandle handle) { return BuildRequest(ITEM_KIND_CLOSE, handle, {}); }

// One keep-alive connection, in the clear or over TLS; every operation runs
// with a deadline.
class CExchangeClient::CConnection {
 public:
  CConnection(const ServerUrl& url, const ClientSecurity& security, std::chrono::seconds timeout)
      : url_(url), security_(security), timeout_(timeout), plain_(io_) {
    buffer_.reserve(kReadBufferRoom);
  }

  // Tells only the state of the local socket: it stays open when the server has closed its end,
  // which shows at the next round trip.
  bool IsOpen() { return Tcp().socket().is_open(); }
  unsigned Connections() const { return connections_; }
  // While set, a wait that `interrupt` says yes to is broken off.
  void WatchInterrupt(bool (*interrupt)()) {
    // Post calls this before each exchange, which also clears the mark an earlier interrupted one
    // left. Null turns the polling in Run off.
    interrupt_ = interrupt;
    interrupted_ = false;
  }
  bool Interrupted() const { return interrupted_; }

  // Connects, and over TLS shakes hands; on failure `what` says more than the error.
  beast::error_code Connect(std::string* what) {
    beast::error_code error;
    // Certificate authorities that cannot be loaded end the attempt here, before any name is
    // looked up.
    if (url_.tls && !Prepare(what, error)) return error;
    tcp::resolver resolver(io_);
    const auto endpoints = resolver.resolve(url_.host, url_.port, error);
    if (error) return error;
    // A TLS stream serves one session, so each connect makes a new one in place of the last. This
    // has to precede the calls of Tcp() below, which picks the stream by whether tls_ is set.
    if (url_.tls) tls_.emplace(io_, *context_);
    Tcp().expires_after(timeout_);
    // The handler writes to a local by reference; that holds because Run returns only after the
    // handler has been called.
    Tcp().async_connect(endpoints, [&](beast::error_code e, const tcp::endpoint&) { error = e; });
    Run();
    if (!error && url_.tls) error = Handshake(what);
    if (error) {
      // Without this a socket whose handshake failed would still count as open, and the next Post
      // would send its request over it.
      Disconnect();
      return error;
    }
    // Counted after the handshake, so failed attempts do not show in the number.
    ++connections_;
    return error;
  }

  // Sends one request and reads its response. `started` tells whether any
  // response byte arrived, so a stale connection can be told from a failure.
  beast::error_code RoundTrip(const http::request<http::string_body>& request,
                              http::response<http::string_body>* response, bool* started) {
    if (tls_) return RoundTrip(*tls_, request, response, started);
    return RoundTrip(plain_, request, response, started);
  }

  void Disconnect() {
    // Errors are dropped: the socket may never have been connected, or the peer may have ended it
    // already.
    beast::error_code ignored;
    Tcp().socket().shutdown(tcp::socket::shutdown_both, ignored);
    Tcp().close();
  }

 private:
  using TlsStream = beast::ssl_stream<beast::tcp_stream>;

  // Over TLS this is the TCP stream beneath the TLS one. Deadlines and cancelling act on it, and
  // so bound the TLS operations above it too.
  beast::tcp_stream& Tcp() { return tls_ ? beast::get_lowest_layer(*tls_) : plain_; }

  // The TLS context, made once: peers verified, TLS 1.2 at least.
  bool Prepare(std::string* what, beast::error_code& error) {
    // The context outlives single connections, so a reconnect does not load the authorities again.
    if (context_) return true;
    auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    context->set_verify_mode(ssl::verify_peer, error);
    if (!error) {
      if (security_.caFile.empty()) {
        context->set_default_verify_paths(error);
      } else {
        context->load_verify_file(security_.caFile, error);
      }
    }
    if (error) {
      *what = security_.caFile.empty() ? "cannot load the system's certificate authorities"
                                       : "cannot load the certificate authorities in " + security_.caFile;
      return false;
    }
    // Stored only once every step has succeeded; after a failure the next connect starts over with
    // a new context.
    context_ = std::move(context);
    return true;
  }

  beast::error_code Handshake(std::string* what) {
    beast::error_code error;
    // The certificate must name the URL's host (a DNS name or an IP address).
    tls_->set_verify_callback(ssl::host_name_verification(url_.host), error);
    // `parsed` holds an error when the host is not an IP address. Server name indication carries
    // DNS names only, so it is sent for localhost but not for 127.0.0.1.
    boost::system::error_code parsed;
    asio::ip::make_address(url_.host, parsed);
    if (parsed && !SSL_set_tlsext_host_name(tls_->native_handle(), url_.host.c_str())) {
      return beast::error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category());
    }
    Tcp().expires_after(timeout_);
    tls_->async_handshake(ssl::stream_base::client, [&](beast::error_code e) { error = e; });
    Run();
    if (error) {
      // Separates a rejected certificate from other handshake failures, such as a timeout, which
      // get the short message. The hint at --ca is added only when that option was not used.
      long verified = SSL_get_verify_result(tls_->native_handle());
      *what = "TLS handshake failed";
      if (verified != X509_V_OK)
        *what += ": the server's certificate is not trusted (" + std::string(X509_verify_cert_error_string(verified)) +
                 ")" + (security_.caFile.empty() ? "; --ca FILE names a private authority" : "");
    }
    return error;
  }

  // Write and read each get the full timeout: with 30 seconds, a request may take close to 60
  // before it fails.
  template <typename Stream>
  beast::error_code RoundTrip(Stream& stream, const http::request<http::string_body>& request,
                              http::response<http::string_body>* response, bool* started) {
    beast::error_code error;
    *started = false;
    Tcp().expires_after(timeout_);
    http::async_write(stream, request, [&](beast::error_code e, std::size_t) { error = e; });
    Run();
    if (error) return error;
    http::response_parser<http::string_body> parser;
    // A longer body makes the read fail with an error rather than fill memory.
    parser.body_limit(kMaxResponseBody);
    // Bytes left from an earlier response must not be parsed as the start of this one. Clearing
    // keeps the room reserved in the constructor.
    buffer_.clear();
    Tcp().expires_after(timeout_);
    http::async_read(stream, buffer_, parser, [&](beast::error_code e, std::size_t n) {
      error = e;
      *started = n > 0 || buffer_.size() > 0;
    });
    Run();
    if (error) return error;
    *response = parser.release();
    // The server has announced that it will close. Closing now makes the next Post connect afresh
    // instead of failing once on a dead connection.
    if (!response->keep_alive()) Disconnect();
    return {};
  }

  // Drives the one pending operation to its end. An io_context that ran out of work stays stopped,
  // so without restart() the next run would return at once and the handler would never be called.
  // With an interrupt set, the wait is cut into slices: an answer after 120 ms arrives in the
  // third slice of 50 ms. Cancelling only makes the operation complete with an error, so the loop
  // goes on until the handler has run and the locals it refers to are no longer needed.
  void Run() {
    io_.restart();
    if (interrupt_ == nullptr) {
      io_.run();
      return;
    }
    while (!io_.stopped()) {
      io_.run_for(kInterruptPoll);
      if (!io_.stopped() && !interrupted_ && interrupt_()) {
        interrupted_ = true;
        Tcp().cancel();
      }
    }
  }

  // These refer to the owning client's members. The client cannot be copied and declares both
  // before its connection, so they outlive it.
  const ServerUrl& url_;
  const ClientSecurity& security_;
  std::chrono::seconds timeout_;
  // Declared before the streams, as is the TLS context, because the streams refer to them and must
  // be destroyed first.
  asio::io_context io_;
  std::unique_ptr<ssl::context> context_;
  beast::tcp_stream plain_;
  std::optional<TlsStream> tls_;
  beast::flat_buffer buffer_;
  unsigned connections_ = 0;
  bool (*interrupt_)() = nullptr;
  bool interrupted_ = false;
};

// The connection is handed the members, not the parameters, which have been moved from by then.
// Nothing is sent until the first exchange.
CExchangeClient::CExchangeClient(ServerUrl url, ClientSecurity security, std::chrono::seconds timeout)
    : url_(std::move(url)),
      security_(std::move(security)),
      timeout_(timeout),
      connection_(std::make_unique<CConnection>(url_, security_, timeout)) {}

// Defined here, where CConnection is a complete type; the unique_ptr could not delete it from the
// header.
CExchangeClient::~CExchangeClient() = default;

// Settings are copied, state is not: the fork starts without a connection, error text or status.
// Both clients ask the same interrupt function, so one request ends the exchanges of both.
std::unique_ptr<CExchangeClient> CExchangeClient::Fork() const {
  auto fork = std::make_unique<CExchangeClient>(url_, security_, timeout_);
  fork->SetInterrupt(interrupt_);
  fork->SetTransferConnections(transferConnections_);
  return fork;
}

unsigned CExchangeClient::ConnectionCount() const { return connection_->Connections(); }

void CExchangeClient::SetInterrupt(bool (*requested)()) { interrupt_ = requested; }

// S_OK means that a response arrived, whatever its status; judging the status is left to the
// callers. The last status is zeroed first, so that a failed exchange does not show the one before
// it.
HRESULT CExchangeClient::Post(std::string_view body, HttpReply* reply, bool interruptible) {
  lastStatus_ = 0;
  if (interruptible && InterruptRequested()) {
    lastError_ = "interrupted";
    return CLIENT_E_INTERRUPTED;
  }
  // Passing null for an open or a close makes the wait depend on the deadline alone.
  connection_->WatchInterrupt(interruptible ? interrupt_ : nullptr);
  // 11 is Beast's way to write HTTP/1.1.
  http::request<http::string_body> request{http::verb::post, url_.path + "?ReceiveData", 11};
  // An IPv6 literal needs brackets, or its colons would run into the port's: ::1 with port 8080
  // becomes [::1]:8080.
  const bool literalV6 = url_.host.find(':') != std::string::npos;
  request.set(http::field::host, (literalV6 ? "[" + url_.host + "]" : url_.host) + ":" + url_.port);
  request.set(http::field::content_type, "application/octet-stream");
  if (!security_.user.empty())
    request.set(http::field::authorization, "Basic " + Base64(security_.user + ":" + security_.password));
  request.keep_alive(true);
  request.body() = std::string(body);
  // Sets Content-Length from the body, so it has to come after the body is assigned.
  request.prepare_payload();

  http::response<http::string_body> response;
  // A kept connection the server has since closed fails before any reply
  // byte: one fresh connection is then tried.
  for (int attempt = 0;; ++attempt) {
    // Taken before Connect, after which a fresh connection would look like a kept one and earn a
    // retry.
    const bool reused = connection_->IsOpen();
    if (!reused) {
      std::string what;
      if (const beast::error_code error = connection_->Connect(&what)) {
        if (connection_->Interrupted()) {
          lastError_ = "interrupted";
          return CLIENT_E_INTERRUPTED;
        }
        lastError_ = "cannot connect to " + url_.Authority() + ": " + (what.empty() ? error.message() : what);
        return CLIENT_E_TRANSPORT;
      }
    }
    bool started = false;
    const beast::error_code error = connection_->RoundTrip(request, &response, &started);
    if (!error) break;
    // Closed after any failure: a late reply could otherwise be read as the answer to the next
    // request. It also makes the retry below connect anew.
    connection_->Disconnect();
    if (connection_->Interrupted()) {
      lastError_ = "interrupted";
      return CLIENT_E_INTERRUPTED;
    }
    // Once a reply byte has come, the request is not sent again. The second pass runs on a fresh
    // connection, so `reused` is false and its failure is final.
    if (reused && !started && attempt == 0) continue;
    lastError_ = "the connection to " + url_.Authority() + " failed: " + error.message();
    return CLIENT_E_TRANSPORT;
  }
  reply->status = response.result_int();
  lastStatus_ = reply->status;
  reply->retryAfter = std::string(response[http::field::retry_after]);
  reply->body = std::move(response.body());
  return S_OK;
}

std::string CExchangeClient::StatusError(unsigned status, const std::string& retryAfter) const {
  if (status == 401)
    return security_.user.empty() ? "the server asks for a user name and password (401): give --user NAME"
                                  : "the server refused the password of user " + security_.user + " (401)";
  if (status == 429)
    return "the server refuses this client for a while after too many requests for handles it does not hold (429)" +
           (retryAfter.empty() ? std::string() : "; try again in " + retryAfter + " s");
  return "the server answered with status " + std::to_string(status);
}

// Neither the status nor the framing of the reply is checked; an HTTP error still returns S_OK
// with its status in `reply`.
HRESULT CExchangeClient::SendRaw(std::string_view body, HttpReply* reply) {
  lastError_.clear();
  return Post(body, reply);
}

// The order of the checks decides which failure is told: an error page is reported by its status
// before its body could be taken for a malformed reply. `reply` is written only on success.
HRESULT CExchangeClient::ExchangeMessage(const std::string& body, std::uint32_t kind, std::string* reply,
                                         bool interruptible) {
  lastError_.clear();
  HttpReply http;
  const HRESULT posted = Post(body, &http, interruptible);
  if (Failed(posted)) return posted;
  if (http.status != 200) {
    lastError_ = StatusError(http.status, http.retryAfter);
    return CLIENT_E_HTTP_STATUS;
  }
  if (http.body.empty()) {
    lastError_ = "the module sent no reply";
    return CLIENT_E_NO_REPLY;
  }
  ParsedReply parsed;
  if (Failed(ParseReply(http.body, &parsed))) {
    lastError_ = "the reply's size field does not match the " + std::to_string(http.body.size()) + " bytes received";
    return CLIENT_E_BAD_REPLY;
  }
  // Looked at before the kind, so a refusal is passed on whatever kind it carries. No error text
  // is set; the result speaks for itself.
  if (Failed(parsed.result)) return parsed.result;
  if (parsed.kind != ReplyKindFor(kind)) {
    lastError_ = "a reply of another kind came back";
    return CLIENT_E_BAD_REPLY;
  }
  *reply = std::move(http.body);
  return S_OK;
}

HRESULT CExchangeClient::Open(std::string_view name, OpenedItem* item) {
  std::string reply;
  // Not broken off: a handle the server issued must reach the caller to be closed.
  const HRESULT result = ExchangeMessage(BuildOpenRequest(name), ITEM_KIND_OPEN, &reply, false);
  if (Failed(result)) return result;
  ParsedReply parsed;
  // ExchangeMessage has already parsed this reply successfully, so the result is not checked
  // again.
  ParseReply(reply, &parsed);
  // Checked before `item` is touched, so a failed open leaves it as it was.
  if (parsed.handle == 0 || parsed.payload.size() < kStatRecordSize) {
    lastError_ = "the open reply carries no handle or no item record";
    return CLIENT_E_BAD_REPLY;
  }
  item->handle = parsed.handle;
  item->version = parsed.version;
  item->stat = ReadItemStat(reinterpret_cast<const unsigned char*>(parsed.payload.data()));
  return S_OK;
}

HRESULT CExchangeClient::Stat(TransceiverHandle handle, ItemStat* stat) {
  std::string reply;
  const HRESULT result = ExchangeMessage(BuildStatRequest(handle), ITEM_KIND_STAT, &reply);
  if (Failed(result)) return result;
  ParsedReply parsed;
  ParseReply(reply, &parsed);
  // A payload longer than the record is accepted; only its start is read.
  if (parsed.payload.size() < kStatRecordSize) {
    lastError_ = "the stat reply carries no item record";
    return CLIENT_E_BAD_REPLY;
  }
  *stat = ReadItemStat(reinterpret_cast<const unsigned char*>(parsed.payload.data()));
  return S_OK;
}

HRESULT CExchangeClient::Read(TransceiverHandle handle, std::uint64_t offset, std::uint32_t length, std::string* data) {
  std::string reply;
  const HRESULT result = ExchangeMessage(BuildReadRequest(handle, offset, length), ITEM_KIND_READ, &reply);
  if (Failed(result)) return result;
  ParsedReply parsed;
  ParseReply(reply, &parsed);
  if (parsed.payload.size() > length) {
    lastError_ = "the read reply holds more than was asked for";
    return CLIENT_E_BAD_REPLY;
  }
  data->assign(parsed.payload);
  return S_OK;
}

// The bytes are returned without being compared to those sent; that is left to the caller.
HRESULT CExchangeClient::Echo(TransceiverHandle handle, std::string_view payload, std::string* echoed) {
  std::string reply;
  const HRESULT result = ExchangeMessage(BuildEchoRequest(handle, payload), ITEM_KIND_ECHO, &reply);
  if (Failed(result)) return result;
  ParsedReply parsed;
  ParseReply(reply, &parsed);
  echoed->assign(parsed.payload);
  return S_OK;
}

// Goes around ExchangeMessage, which would turn the empty body of a normal close into
// CLIENT_E_NO_REPLY. A body that does come is ignored.
HRESULT CExchangeClient::Close(TransceiverHandle handle) {
  lastError_.clear();
  HttpReply http;
  const HRESULT posted = Post(BuildCloseRequest(handle), &http, false);
  if (Failed(posted)) return posted;
  if (http.status != 200) {
    lastError_ = StatusError(http.status, http.retryAfter);
    return CLIENT_E_HTTP_STATUS;
  }
  return S_OK;
}
