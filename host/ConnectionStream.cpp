/*
 * Keeps the optional TLS layer on top of the socket; closing works below it.
 */
#include "host/ConnectionStream.h"

CConnectionStream::CConnectionStream(ClientSocket socket, boost::asio::ssl::context* tls) : socket_(std::move(socket)) {
  if (tls) tls_.emplace(socket_, *tls);
}

void CConnectionStream::Close() {
  boost::system::error_code ec;
  // The error is dropped, and no close_notify is sent from here.
  socket_.close(ec);
}
