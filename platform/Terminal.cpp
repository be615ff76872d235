/*
 * Asks for a line on the process's controlling terminal, even when the standard streams are
 * redirected. ReadHiddenLine opens the terminal, saves its settings, switches echo off, prompts,
 * reads and restores the settings. CTerminal closes the descriptor on each return.
 */
#include "platform/Terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The terminal's descriptor, closed on every way out.
class CTerminal {
 public:
  CTerminal() : fd_(open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY)) {}
  ~CTerminal() {
    if (fd_ >= 0) close(fd_);
  }
  CTerminal(const CTerminal&) = delete;
  CTerminal& operator=(const CTerminal&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

void WriteText(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;  // Retry after a signal
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

bool IsTerminal(int fd) { return fd >= 0 && isatty(fd) == 1; }

// The null test comes first because fileno needs a valid stream.
bool IsTerminal(std::FILE* stream) { return stream != nullptr && IsTerminal(fileno(stream)); }

bool ReadHiddenLine(const std::string& prompt, std::string& line, std::string& error) {
  line.clear();
  CTerminal terminal;
  if (terminal.Fd() < 0) {
    error = "no terminal to ask on";
    return false;
  }
  termios saved{};
  if (tcgetattr(terminal.Fd(), &saved) != 0) {
    error = std::string("cannot use the terminal: ") + std::strerror(errno);
    return false;
  }
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // ECHONL still echoes the newline, so later output starts on a fresh line.
  quiet.c_lflag |= ECHONL;
  WriteText(terminal.Fd(), prompt);
  // TCSAFLUSH also discards input typed before this point.
  tcsetattr(terminal.Fd(), TCSAFLUSH, &quiet);
  bool ended = false;
  for (;;) {
    char c = 0;
    ssize_t n = read(terminal.Fd(), &c, 1);
    if (n < 0 && errno == EINTR) continue;  // Retry after a signal
    if (n <= 0) break;
    if (c == '\n') {
      ended = true;
      break;
    }
    line += c;
  }
  // Restored before the result is examined, so both outcomes pass here. The settings belong to the
  // terminal and would outlast the descriptor.
  tcsetattr(terminal.Fd(), TCSAFLUSH, &saved);
  if (!ended) {
    error = "the input ended before a line";
    return false;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}
