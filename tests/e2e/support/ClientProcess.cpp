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

int WaitForExit(pid_t pid) {
  for (int waited = 0; waited < kExitMillis; waited += 5) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

}  // namespace

ClientRun RunClient(const std::string& url, const std::vector<std::string>& args) {
  std::vector<std::string> argv{CHostProcess::BinDir() + "/kobsrv-client", "--url", url};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (auto& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);

  const std::string outFile = CHostProcess::TempPath("client-stdout");
  const std::string errFile = CHostProcess::TempPath("client-stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ClientRun run;
  pid_t pid = -1;
  if (posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ) == 0) run.exitCode = WaitForExit(pid);
  posix_spawn_file_actions_destroy(&actions);
  run.out = ReadWholeFile(outFile);
  run.err = ReadWholeFile(errFile);
  std::remove(outFile.c_str());
  std::remove(errFile.c_str());
  return run;
}
