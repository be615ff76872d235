/*
 * Runs kobsrv-host as a child process and reports back what it printed and how it ended. Both ways
 * in go through Spawn, which builds the arguments and environment: Start keeps the child and reads
 * its port from the listening line, while RunToExit waits for the end and returns the collected
 * output. WaitPid bounds each wait and kills a child that overstays. Standard error goes to a
 * temporary file, so it can be read while the host runs and after it has ended. A started host
 * must be reaped once, by Wait or else by the destructor, and pid_ records whether that is still
 * to do.
 */
#include "tests/host/support/HostProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>

extern char** environ;

namespace {

// Bounds for a host under the sanitizers, which start and stop slowly.
constexpr int kStartMillis = 60'000;
constexpr int kExitMillis = 60'000;

// Returns the child's pid, or -1 when it could not be started. A negative stdoutFd leaves the
// child with this process's standard output. The caller keeps its own copy of stdoutFd and has to
// reap the child.
pid_t Spawn(const CHostProcess::Launch& launch, int stdoutFd, const std::string& errFile) {
  std::vector<std::string> args{CHostProcess::BinDir() + "/kobsrv-host"};
  if (launch.serve) {
    args.push_back("--listen");
    // Port 0 lets the system pick a free port, so tests running at the same time do not collide;
    // Start learns the number from the listening line.
    args.push_back("127.0.0.1:0");
    if (launch.probeModule) {
      args.push_back("--module");
      args.push_back(CHostProcess::BinDir() + "/HostProbe.dll");
    }
    if (launch.stayRoot && geteuid() == 0) args.push_back("--run-as-root");
  }
  args.insert(args.end(), launch.args.begin(), launch.args.end());
  // In "sh -c" the first word after the script becomes $0, here the host's path, and the rest
  // become "$@". exec keeps the pid, so signals and waitpid reach the host and not a shell around
  // it.
  if (launch.descriptorLimit) {
    // The shell lowers both limits and becomes the host, so the host cannot raise them again.
    args.insert(args.begin(),
                {"/bin/sh", "-c", "ulimit -n " + std::to_string(launch.descriptorLimit) + " && exec \"$0\" \"$@\""});
  }
  // argv points into the strings of args, so args must not change from here on. The same holds for
  // env and envp below.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // A variable the launch sets replaces the inherited one: with both in the
  // block, the child would read whichever comes first.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    // The '=' must follow the name directly: setting KOBSRV_BIN drops "KOBSRV_BIN=x" but keeps
    // "KOBSRV_BIN_DIR=x". The size check comes first because it makes the index valid.
    const bool replaced = std::any_of(launch.env.begin(), launch.env.end(), [&](const auto& set) {
      return entry.size() > set.first.size() && entry.compare(0, set.first.size(), set.first) == 0 &&
             entry[set.first.size()] == '=';
    });
    if (!replaced) env.emplace_back(entry);
  }
  for (auto& [name, value] : launch.env) env.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  // After a failure the value of pid is unspecified, so it is set back to -1 for the callers.
  if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Looks every 10 ms, up to 6000 times. A child that runs out of time is killed and then reaped
// with a blocking wait, so no zombie stays behind. -1 means it was killed here or died of a
// signal.
int WaitPid(pid_t pid) {
  for (int waited = 0; waited < kExitMillis; waited += 10) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

}  // namespace

CHostProcess::~CHostProcess() {
  // The check is essential: kill with pid -1 would signal every process this user may signal.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (stdout_ >= 0) close(stdout_);
  if (!errFile_.empty()) std::remove(errFile_.c_str());
}

std::string CHostProcess::BinDir() {
  const char* dir = std::getenv("KOBSRV_BIN_DIR");
  return dir ? dir : ".";
}

// Only makes up a name and creates nothing. The pid separates test processes and the counter
// separates calls, as in /tmp/kobsrv-host-test-4242-0-tls.
std::string CHostProcess::TempPath(const std::string& name) {
  static std::atomic<int> counter{0};
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp ? tmp : "/tmp") + "/kobsrv-host-test-" + std::to_string(getpid()) + "-" +
         std::to_string(counter++) + "-" + name;
}

bool CHostProcess::Start(const Launch& launch, std::string& error) {
  int fds[2];
  if (pipe(fds) != 0) {
    error = "pipe failed";
    return false;
  }
  errFile_ = TempPath("stderr");
  pid_ = Spawn(launch, fds[1], errFile_);
  // While this process held the write end too, read would never report the end of the stream, and
  // a host that exited early would go unnoticed until the time ran out.
  close(fds[1]);
  stdout_ = fds[0];
  if (pid_ < 0) {
    error = "cannot start kobsrv-host from " + BinDir();
    return false;
  }
  std::string text;
  // The line may arrive in pieces, so reading goes on until a newline. Each round counts as 100 ms
  // even if poll returns sooner.
  for (int waited = 0; waited < kStartMillis && text.find('\n') == std::string::npos; waited += 100) {
    pollfd entry{stdout_, POLLIN, 0};
    if (poll(&entry, 1, 100) <= 0) continue;
    char chunk[256];
    ssize_t n = read(stdout_, chunk, sizeof chunk);
    if (n <= 0) break;  // the host exited
    text.append(chunk, static_cast<std::size_t>(n));
  }
  auto newline = text.find('\n');
  line_ = text.substr(0, newline);
  auto colon = line_.rfind(':');
  if (newline == std::string::npos || line_.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
    // pid_ stays set on this path, so Stop or the destructor still ends a host that printed
    // something else.
    error = "no listening line (got '" + text + "'); error output: " + ErrorOutput();
    return false;
  }
  port_ = static_cast<unsigned short>(std::atoi(line_.c_str() + colon + 1));
  return true;
}

int CHostProcess::RunToExit(const Launch& launch, std::string& errorOutput) {
  std::string errFile = TempPath("stderr");
  pid_t pid = Spawn(launch, -1, errFile);
  if (pid < 0) return -1;
  int status = WaitPid(pid);
  std::ifstream in(errFile);
  std::stringstream text;
  text << in.rdbuf();
  errorOutput = text.str();
  std::remove(errFile.c_str());
  return status;
}

int CHostProcess::RunToExit(const Launch& launch, std::string& errorOutput, std::string& standardOutput) {
  std::string outFile = TempPath("stdout");
  // The child receives this file only as its descriptor 1. A file, unlike a pipe that nobody reads
  // meanwhile, cannot fill up and block the child.
  int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  std::string errFile = TempPath("stderr");
  pid_t pid = Spawn(launch, fd, errFile);
  close(fd);
  // After a failed spawn the loop below still runs, so both outputs are set and both files
  // removed.
  int status = pid < 0 ? -1 : WaitPid(pid);
  for (auto [file, text] :
       {std::pair<std::string*, std::string*>{&errFile, &errorOutput}, {&outFile, &standardOutput}}) {
    std::ifstream in(*file);
    std::stringstream content;
    content << in.rdbuf();
    *text = content.str();
    std::remove(file->c_str());
  }
  return status;
}

void CHostProcess::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

int CHostProcess::Stop() {
  Signal(SIGTERM);
  return Wait();
}

int CHostProcess::Wait() {
  if (pid_ <= 0) return -1;
  int status = WaitPid(pid_);
  // The pid has been reaped and may be reused by the system, so it is forgotten; a later Signal
  // does nothing and a second Wait returns -1.
  pid_ = -1;
  return status;
}

std::string CHostProcess::ErrorOutput() const {
  std::ifstream in(errFile_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

unsigned short CHostProcess::MetricsPort() const {
  // "kobsrv-host: info: metrics on http://ADDRESS:PORT/metrics, ...", written before the listening line.
  std::string text = ErrorOutput();
  auto at = text.find("metrics on http://");
  if (at == std::string::npos) return 0;
  auto end = text.find("/metrics", at + 18);
  auto colon = text.rfind(':', end);
  if (end == std::string::npos || colon == std::string::npos || colon < at) return 0;
  return static_cast<unsigned short>(std::atoi(text.c_str() + colon + 1));
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Reads the whole file anew each 10 ms. A file that does not exist yet counts as having no lines,
// and more than `count` matches also suffice.
bool WaitForLines(const std::string& path, const std::string& line, int count) {
  for (int waited = 0; waited < kStartMillis; waited += 10) {
    auto lines = ReadLines(path);
    if (std::count(lines.begin(), lines.end(), line) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}
