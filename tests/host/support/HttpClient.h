// A plain HTTP/1.1 client for the host's tests: raw requests out, parsed
// responses in, every wait bounded.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "tests/host/support/TimedSocket.h"

struct HttpResponse {
  boost::beast::http::response<boost::beast::http::string_body> message;
  bool chunked = false;
  unsigned status() const { return message.result_int(); }
  const std::string& body() const { return message.body(); }
  std::string header(std::string_view name) const {
    auto found = message.find(name);
    return found == message.end() ? std::string("(none)") : std::string(found->value());
  }
};

class CHttpClient {
 public:
  CHttpClient();
  // Connects to 127.0.0.1:`port`; false when nothing accepts there.
  bool Connect(unsigned short port);
  // The same from the loopback address `source` (any of 127.0.0.0/8).
  bool Connect(unsigned short port, const std::string& source);
  // Connects and shakes hands over TLS with `context`; false with the reason in `error`.
  bool ConnectTls(unsigned short port, boost::asio::ssl::context& context, std::string& error);
  // The TLS version in use (TLS1_2_VERSION, ...), 0 in the clear.
  int TlsVersion();
  bool Send(std::string_view raw);
  // Reads the next response; false with `error` set on failure or EOF.
  bool Read(HttpResponse& out, std::string& error, bool headRequest = false);
  // Sends `raw` and reads the response to it; false with the reason in `error`,
  // where a failed send is told apart from a failed read.
  bool Exchange(std::string_view raw, HttpResponse& out, std::string& error, bool headRequest = false);
  // Whether the server closes the connection without sending anything more.
  bool ReadsEndOfStream();
  // Whether bytes (or the close) arrive within `wait`; nothing is read.
  bool Readable(std::chrono::milliseconds wait);
  unsigned short LocalPort() const;
  // Everything up to the close, raw.
  std::string ReadAll();
  void Close();

  // A request of HTTP/1.1 with a Host line and, when `body` is given, a Content-Length.
  static std::string Request(std::string_view method, std::string_view target, std::string_view body = {},
                             std::string_view extraHeaders = {});

 private:
  // Runs `use` on the stream in use, every wait bounded.
  template <typename Use>
  auto WithStream(Use use);
  // Writes all of `raw`; the failure, if any.
  boost::system::error_code Write(std::string_view raw);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  std::optional<boost::asio::ssl::stream<CTimedSocket>> tls_;
  boost::beast::flat_buffer buffer_;
};

// One request on a new connection; the response, or status 0 on failure.
HttpResponse Fetch(unsigned short port, const std::string& raw, bool headRequest = false);
