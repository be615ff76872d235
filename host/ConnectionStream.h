// The bytes of one client connection: the socket itself, or TLS over it.
// Every operation is asynchronous but one: the attempt to write at once what
// the socket takes without waiting, which only the clear socket offers.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>

class CConnectionStream {
 public:
  // The connection's strand, by its own type: behind a type-erased executor
  // every asynchronous operation would allocate a copy of it.
  using executor_type = boost::asio::strand<boost::asio::io_context::executor_type>;
  using ClientSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, executor_type>;

  // `tls` null: the bytes go in the clear. Else the context must outlive the
  // stream. The socket must be non-blocking for TryWrite.
  CConnectionStream(ClientSocket socket, boost::asio::ssl::context* tls);
  CConnectionStream(const CConnectionStream&) = delete;
  CConnectionStream& operator=(const CConnectionStream&) = delete;

  executor_type get_executor() { return socket_.get_executor(); }
  ClientSocket& Socket() { return socket_; }
  bool Tls() const { return tls_.has_value(); }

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
  ClientSocket socket_;
  std::optional<boost::asio::ssl::stream<ClientSocket&>> tls_;
};
