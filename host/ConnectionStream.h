// The bytes of one client connection: the socket itself, or TLS over it.
// Asynchronous reads and writes serve the connection between module calls;
// the synchronous ones wait with a time limit and serve a module call's body
// reads and streamed writes. The two kinds never overlap, so one TLS state
// carries over from one to the other.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/system/error_code.hpp>

#include "host/TimedSocket.h"

class CConnectionStream {
 public:
  using executor_type = boost::asio::ip::tcp::socket::executor_type;

  // `tls` null: the bytes go in the clear. Else the context must outlive the
  // stream. `timeout` bounds each wait of a synchronous operation.
  CConnectionStream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context* tls,
                    std::chrono::milliseconds timeout);
  CConnectionStream(const CConnectionStream&) = delete;
  CConnectionStream& operator=(const CConnectionStream&) = delete;

  executor_type get_executor() { return socket_.get_executor(); }
  boost::asio::ip::tcp::socket& Socket() { return socket_; }
  bool Tls() const { return tls_.has_value(); }

  // AsyncReadStream and AsyncWriteStream, for Beast's and Asio's operations.
  template <typename MutableBuffers, typename Handler>
  void async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    if (tls_) {
      tls_->async_read_some(buffers, std::forward<Handler>(handler));
      return;
    }
    socket_.async_read_some(buffers, std::forward<Handler>(handler));
  }
  template <typename ConstBuffers, typename Handler>
  void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    if (tls_) {
      tls_->async_write_some(buffers, std::forward<Handler>(handler));
      return;
    }
    socket_.async_write_some(buffers, std::forward<Handler>(handler));
  }

  // SyncReadStream and SyncWriteStream; a wait that runs out fails with
  // boost::asio::error::timed_out.
  template <typename MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
    return tls_ ? tls_->read_some(buffers, ec) : timed_.read_some(buffers, ec);
  }
  template <typename ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
    return tls_ ? tls_->write_some(buffers, ec) : timed_.write_some(buffers, ec);
  }
  template <typename MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    return tls_ ? tls_->read_some(buffers) : timed_.read_some(buffers);
  }
  template <typename ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    return tls_ ? tls_->write_some(buffers) : timed_.write_some(buffers);
  }

  // What the socket takes at once, without waiting. Over TLS nothing: a
  // record written in part cannot be taken back, so those writes go
  // asynchronously (boost::asio::error::would_block).
  template <typename ConstBuffers>
  std::size_t TryWrite(const ConstBuffers& buffers, boost::system::error_code& ec) {
    if (tls_) {
      ec = boost::asio::error::would_block;
      return 0;
    }
    return socket_.write_some(buffers, ec);
  }

  // The server's TLS handshake; in the clear, `handler` runs at once with no error.
  template <typename Handler>
  void AsyncHandshake(Handler&& handler) {
    if (!tls_) {
      handler(boost::system::error_code{});
      return;
    }
    tls_->async_handshake(boost::asio::ssl::stream_base::server, std::forward<Handler>(handler));
  }
  // Over TLS: sends close_notify and waits for the client's (bytes it sends
  // meanwhile are dropped). Only for a TLS stream.
  template <typename Handler>
  void AsyncTlsShutdown(Handler&& handler) {
    tls_->async_shutdown(std::forward<Handler>(handler));
  }

  void Close();

 private:
  boost::asio::ip::tcp::socket socket_;
  CTimedSocket timed_;
  std::optional<boost::asio::ssl::stream<CTimedSocket>> tls_;
};
