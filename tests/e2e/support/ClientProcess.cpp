#include "tests/e2e/support/ClientProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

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

}  // namespace

CClientProcess::CClientProcess(const std::string& url, const std::vector<std::string>& args)
    : outFile_(CHostProcess::TempPath("client-stdout")), errFile_(CHostProcess::TempPath("client-stderr")) {
  std::vector<std::string> argv{CHostProcess::BinDir() + "/kobsrv-client", "--url", url};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (auto& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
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
