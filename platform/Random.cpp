/*
 * Fills a buffer from getrandom, looping until no byte is missing.
 */
#include "platform/Random.h"

#include <sys/random.h>

#include <cerrno>

bool FillRandom(void* buffer, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t n = getrandom(bytes, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;  // interrupted before any byte: try again
      return false;
    }
    // A call may deliver fewer bytes than asked, so the next one continues behind them.
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}
