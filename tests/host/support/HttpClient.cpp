/*
 * Speaks HTTP/1.1 to a host on loopback, in the clear or over TLS, with blocking calls that are
 * given a time limit. Connect or ConnectTls comes first; after that WithStream directs each read
 * and write to the TLS stream if there is one, and to the plain socket otherwise. Bytes received
 * beyond one reply wait in buffer_ for the next call, which is what lets pipelined replies be read
 * one by one.
 */
#include "tests/host/support/HttpClient.h"

#include <poll.h>

#include <chrono>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// Long enough for a host under the sanitizers; only a hung host reaches it.
constexpr std::chrono::milliseconds kWait{30'000};
// 64 MiB, or 67,108,864 bytes. Beast's own limit for responses is 8 MB, and a larger body would
// fail the read.
constexpr std::uint64_t kMaxBody = 64u << 20;

}  // namespace

CHttpClient::CHttpClient() : socket_(io_) {}

// `use` is compiled for both stream types and must return the same type for each. The deduced
// return type also requires this definition to stand before its callers.
template <typename Use>
auto CHttpClient::WithStream(Use use) {
  CTimedSocket timed(socket_, kWait);
  if (tls_) return use(*tls_);
  return use(timed);
}

bool CHttpClient::ConnectTls(unsigned short port, asio::ssl::context& context, std::string& error) {
  if (!Connect(port)) {
    error = "cannot connect";
    return false;
  }
  // From here on WithStream picks the TLS stream, so the TCP connection has to be in place
  // already.
  tls_.emplace(CTimedSocket(socket_, kWait), context);
  boost::system::error_code ec;
  tls_->handshake(asio::ssl::stream_base::client, ec);
  if (ec) error = ec.message();
  return !ec;
}

bool CHttpClient::Connect(unsigned short port) { return Connect(port, {}); }

// A non-empty `source` fixes the local address the host sees, with port 0 for any free one; when
// empty, the system chooses.
bool CHttpClient::Connect(unsigned short port, const std::string& source) {
  boost::system::error_code ec;
  if (!source.empty()) {
    socket_.open(asio::ip::tcp::v4(), ec);
    if (!ec) socket_.bind({asio::ip::make_address(source, ec), 0}, ec);
    if (ec) return false;
  }
  socket_.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return false;
  // A call with nothing ready now fails at once with would_block instead of blocking in the
  // system.
  socket_.non_blocking(true, ec);
  return !ec;
}

int CHttpClient::TlsVersion() { return tls_ ? SSL_version(tls_->native_handle()) : 0; }

boost::system::error_code CHttpClient::Write(std::string_view raw) {
  boost::system::error_code ec;
  WithStream([&](auto& stream) { return asio::write(stream, asio::buffer(raw.data(), raw.size()), ec); });
  return ec;
}

bool CHttpClient::Send(std::string_view raw) { return !Write(raw); }

bool CHttpClient::Read(HttpResponse& out, std::string& error, bool headRequest) {
  http::response_parser<http::string_body> parser;
  parser.body_limit(kMaxBody);
  // A reply to HEAD may state a Content-Length without sending a body; unless told, the parser
  // would wait for it.
  parser.skip(headRequest);
  boost::system::error_code ec;
  WithStream([&](auto& stream) { return http::read(stream, buffer_, parser, ec); });
  if (ec) {
    error = ec.message();
    return false;
  }
  out.chunked = parser.chunked();
  out.message = parser.release();
  return true;
}

bool CHttpClient::Exchange(std::string_view raw, HttpResponse& out, std::string& error, bool headRequest) {
  if (boost::system::error_code ec = Write(raw)) {
    error = "the request was not sent: " + ec.message();
    return false;
  }
  return Read(out, error, headRequest);
}

// Bytes still in buffer_ mean the end is not reached. A timeout or a TLS stream cut off without
// close_notify gives false as well.
bool CHttpClient::ReadsEndOfStream() {
  if (buffer_.size()) return false;
  char byte;
  boost::system::error_code ec;
  std::size_t n = WithStream([&](auto& stream) { return stream.read_some(asio::buffer(&byte, 1), ec); });
  return n == 0 && (ec == asio::error::eof || ec == asio::error::connection_reset);
}

bool CHttpClient::Readable(std::chrono::milliseconds wait) {
  // poll sees only what the socket holds, so bytes already read into buffer_ are checked first.
  if (buffer_.size()) return true;
  pollfd entry{socket_.native_handle(), POLLIN, 0};
  return poll(&entry, 1, static_cast<int>(wait.count())) > 0;
}

unsigned short CHttpClient::LocalPort() const {
  boost::system::error_code ec;
  return socket_.local_endpoint(ec).port();
}

// Starts with what earlier reads left over and returns at the first error of any kind, so the text
// alone does not tell a clean end from a timeout.
std::string CHttpClient::ReadAll() {
  std::string text(static_cast<const char*>(buffer_.data().data()), buffer_.size());
  buffer_.clear();
  char chunk[16384];
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = WithStream([&](auto& stream) { return stream.read_some(asio::buffer(chunk), ec); });
    text.append(chunk, n);
    if (ec) return text;
  }
}

void CHttpClient::Close() {
  boost::system::error_code ec;
  socket_.close(ec);
}

// `extraHeaders` is inserted as it is, so each header in it must end with "\r\n". A POST without a
// body still gets "Content-Length: 0".
std::string CHttpClient::Request(std::string_view method, std::string_view target, std::string_view body,
                                 std::string_view extraHeaders) {
  std::string raw;
  raw.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  raw.append(extraHeaders);
  if (!body.empty() || method == "POST") raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  raw += "\r\n";
  raw.append(body);
  return raw;
}

// Status 0, which no real reply carries, tells the caller that connecting, sending or reading
// failed.
HttpResponse Fetch(unsigned short port, const std::string& raw, bool headRequest) {
  HttpResponse response;
  CHttpClient client;
  std::string error;
  if (!client.Connect(port) || !client.Exchange(raw, response, error, headRequest)) response.message.result(0);
  return response;
}
