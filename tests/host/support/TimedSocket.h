// Blocking reads and writes with a time limit on a socket that Asio keeps in
// non-blocking mode, for the tests' clients: every wait is bounded, so a host
// that hangs fails a test rather than holding it. The asynchronous operations
// pass straight to the socket, so that a TLS stream can sit on top.
#pragma once

#include <chrono>
#include <cstddef>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

class CTimedSocket {
 public:
  // Each wait for the socket to become ready lasts at most `timeout`; the
  // socket must outlive this object and must be set non-blocking.
  CTimedSocket(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds timeout)
      : socket_(socket), timeout_(timeout) {}

  using executor_type = boost::asio::ip::tcp::socket::executor_type;
  executor_type get_executor() { return socket_.get_executor(); }
  using lowest_layer_type = boost::asio::ip::tcp::socket::lowest_layer_type;
  lowest_layer_type& lowest_layer() { return socket_.lowest_layer(); }
  const lowest_layer_type& lowest_layer() const { return socket_.lowest_layer(); }

  // AsyncReadStream and AsyncWriteStream: the socket's own operations, without
  // a time limit (the connection's deadline timer closes a stalled socket).
  template <typename MutableBuffers, typename Handler>
  auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    return socket_.async_read_some(buffers, std::forward<Handler>(handler));
  }
  template <typename ConstBuffers, typename Handler>
  auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    return socket_.async_write_some(buffers, std::forward<Handler>(handler));
  }

  // SyncReadStream and SyncWriteStream, so Beast's synchronous operations run over it.
  // A wait that runs out fails with boost::asio::error::timed_out.
  template <typename MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
    for (;;) {
      std::size_t n = socket_.read_some(buffers, ec);
      if (ec != boost::asio::error::would_block) return n;
      if (!Wait(kRead, ec)) return 0;
    }
  }
  template <typename ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
    for (;;) {
      std::size_t n = socket_.write_some(buffers, ec);
      if (ec != boost::asio::error::would_block) return n;
      if (!Wait(kWrite, ec)) return 0;
    }
  }
  template <typename MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    boost::system::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <typename ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    boost::system::error_code ec;
    std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

 private:
  enum Direction { kRead, kWrite };
  // Waits until the socket is ready; false with `ec` set on time-out or error.
  bool Wait(Direction direction, boost::system::error_code& ec);

  boost::asio::ip::tcp::socket& socket_;
  std::chrono::milliseconds timeout_;
};
