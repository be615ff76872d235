#include "tests/e2e/support/ClientProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/fixtures/ScopedTempDir.h"
#include "tests/host/support/HostProcess.h"

extern char** environ;

namespace {

// Only a hung client reaches it, even under the sanitizers.
constexpr int kExitMillis = 60'000;

// Waits for the end of `pid`; the run's exit code and signal.
void WaitForExit(pid_t pid, ClientRun* run) {
  for (int waited = 0; waited < kExitMillis; waited += 5) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      if (WIFEXITED(status)) run->exitCode = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) run->signal = WTERMSIG(status);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Starts kobsrv-client with standard input from /dev/null and its outputs
// opened at the paths given; -1 when it did not start.
pid_t SpawnClient(const std::string& url, const std::vector<std::string>& args, const std::string& outPath,
                  const std::string& errPath) {
  std::vector<std::string> argv{CHostProcess::BinDir() + "/kobsrv-client", "--url", url};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (auto& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // A terminal is opened without becoming the client's controlling one.
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// A pseudo-terminal in raw mode: the test holds the master side and reads
// what the client writes to the other.
class CPseudoTerminal {
 public:
  CPseudoTerminal() : master_(posix_openpt(O_RDWR | O_NOCTTY)) {
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    if (const char* name = ptsname(master_)) slavePath_ = name;
    const int slave = open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) return;
    termios settings{};
    if (tcgetattr(slave, &settings) == 0) {
      cfmakeraw(&settings);  // no line-end translation: the bytes as written
      tcsetattr(slave, TCSANOW, &settings);
    }
    close(slave);
  }
  ~CPseudoTerminal() {
    if (master_ >= 0) close(master_);
  }
  CPseudoTerminal(const CPseudoTerminal&) = delete;
  CPseudoTerminal& operator=(const CPseudoTerminal&) = delete;

  const std::string& SlavePath() const { return slavePath_; }
  // Reads what has arrived, waiting up to `millis` for the first byte.
  void ReadAvailable(std::string* into, int millis) const {
    pollfd ready{master_, POLLIN, 0};
    while (poll(&ready, 1, millis) > 0 && (ready.revents & POLLIN) != 0) {
      char buffer[4096];
      const ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) return;  // EIO: the client's side is closed
      into->append(buffer, static_cast<std::size_t>(got));
      millis = 0;
    }
  }

 private:
  int master_;
  std::string slavePath_;
};

}  // namespace

CClientProcess::CClientProcess(const std::string& url, const std::vector<std::string>& args)
    : outFile_(CHostProcess::TempPath("client-stdout")), errFile_(CHostProcess::TempPath("client-stderr")) {
  pid_ = SpawnClient(url, args, outFile_, errFile_);
}

CClientProcess::~CClientProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::remove(outFile_.c_str());
  std::remove(errFile_.c_str());
}

void CClientProcess::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

ClientRun CClientProcess::Wait() {
  ClientRun run;
  if (pid_ > 0) WaitForExit(pid_, &run);
  pid_ = -1;
  run.out = ReadWholeFile(outFile_);
  run.err = ReadWholeFile(errFile_);
  return run;
}

ClientRun RunClient(const std::string& url, const std::vector<std::string>& args) {
  CClientProcess client(url, args);
  ClientRun run = client.Wait();
  // A run that ended by a signal did not exit.
  if (run.signal != 0) run.exitCode = -1;
  return run;
}

TerminalRun RunClientOnTerminal(const std::string& url, const std::vector<std::string>& args, TerminalOutputs outputs) {
  TerminalRun run;
  CPseudoTerminal terminal;
  if (terminal.SlavePath().empty()) return run;
  const std::string outFile = CHostProcess::TempPath("client-stdout");
  const std::string errFile = CHostProcess::TempPath("client-stderr");
  const pid_t pid = SpawnClient(url, args, outputs.out ? terminal.SlavePath() : outFile,
                                outputs.err ? terminal.SlavePath() : errFile);
  if (pid < 0) return run;
  // Read while it runs: a full terminal would hold the client up.
  for (int waited = 0; waited < kExitMillis; waited += 5) {
    terminal.ReadAvailable(&run.terminal, 5);
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
      break;
    }
  }
  if (run.exitCode < 0 && run.signal == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  terminal.ReadAvailable(&run.terminal, 0);
  if (!outputs.out) run.out = ReadWholeFile(outFile);
  if (!outputs.err) run.err = ReadWholeFile(errFile);
  std::remove(outFile.c_str());
  std::remove(errFile.c_str());
  return run;
}
