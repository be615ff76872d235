// A kobsrv-host process for a test: started with the probe module on a free
// loopback port, found by its "listening on" line, stopped with a signal.
// It runs in a session of its own, without a terminal to ask on.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

class CHostProcess {
 public:
  struct Launch {
    std::vector<std::string> args;  // after the defaults --listen and --module
    std::vector<std::pair<std::string, std::string>> env;
    bool probeModule = true;       // adds --module with the probe
    bool stayRoot = true;          // run by root: adds --run-as-root
    bool serve = true;             // false: `args` alone, as for a subcommand
    unsigned descriptorLimit = 0;  // the host's soft and hard RLIMIT_NOFILE; 0: this process's
  };

  CHostProcess() = default;
  // Kills a host that is still running.
  ~CHostProcess();
  CHostProcess(const CHostProcess&) = delete;
  CHostProcess& operator=(const CHostProcess&) = delete;

  // Starts the host and waits (bounded) for its "listening on" line. False
  // with the reason, and the host's error output, in `error`.
  bool Start(const Launch& launch, std::string& error);
  // Starts a host that is expected to exit at once; returns its exit status.
  static int RunToExit(const Launch& launch, std::string& errorOutput);
  // The same, with its standard output too.
  static int RunToExit(const Launch& launch, std::string& errorOutput, std::string& standardOutput);

  unsigned short Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  std::string ListeningLine() const { return line_; }
  // Sends `signal` without waiting.
  void Signal(int signal);
  // SIGTERM, then waits for the exit; the exit status, -1 when it did not exit
  // in time or died of a signal.
  int Stop();
  // Waits (bounded) for the exit; the exit status or -1.
  int Wait();
  std::string ErrorOutput() const;
  // The port of --metrics-listen, from the line the host names it in; 0 when there is none.
  unsigned short MetricsPort() const;

  static std::string BinDir();
  // A fresh path under the test's temporary folder.
  static std::string TempPath(const std::string& name);

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  std::string errFile_;
  std::string line_;
  unsigned short port_ = 0;
};

// Waits (bounded) until the file at `path` holds `count` lines equal to `line`.
bool WaitForLines(const std::string& path, const std::string& line, int count);
// The lines of a file.
std::vector<std::string> ReadLines(const std::string& path);
