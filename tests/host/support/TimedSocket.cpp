#include "tests/host/support/TimedSocket.h"

#include <poll.h>

#include <cerrno>

bool CTimedSocket::Wait(Direction direction, boost::system::error_code& ec) {
  pollfd entry{};
  entry.fd = socket_.native_handle();
  entry.events = direction == kRead ? POLLIN : POLLOUT;
  auto timeout = timeout_.count() > 0 ? static_cast<int>(timeout_.count()) : 1;
  for (;;) {
    int ready = ::poll(&entry, 1, timeout);
    if (ready > 0) {
      ec = {};
      return true;  // readable, writable or in error: the next call reports which
    }
    if (ready == 0) {
      ec = boost::asio::error::timed_out;
      return false;
    }
    if (errno != EINTR) {
      ec = boost::system::error_code(errno, boost::system::system_category());
      return false;
    }
    // Retry after EINTR; a signal does not end the wait early.
  }
}
