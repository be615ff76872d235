#include "host/ConnectionStream.h"

CConnectionStream::CConnectionStream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context* tls,
                                     std::chrono::milliseconds timeout)
    : socket_(std::move(socket)), timed_(socket_, timeout) {
  if (tls) tls_.emplace(timed_, *tls);
}

void CConnectionStream::Close() {
  boost::system::error_code ec;
  socket_.close(ec);
}
