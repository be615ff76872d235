// Runs the kobsrv-client binary, output captured: to its exit, or started
// and waited for apart, so that a test can signal it in between, or with its
// output on a terminal.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ClientRun {
  int exitCode = -1;  // -1: did not start, died of a signal or did not end in time
  int signal = 0;     // the signal that ended it, 0 for none
  std::string out;
  std::string err;
};

// kobsrv-client --url `url` `args`...
ClientRun RunClient(const std::string& url, const std::vector<std::string>& args);

// Which outputs of the client go to a terminal: a pseudo-terminal in raw
// mode, so that what the client writes arrives unchanged in `terminal`.
struct TerminalOutputs {
  bool out = false;
  bool err = false;
};
struct TerminalRun : ClientRun {
  std::string terminal;  // all that reached the terminal
};
// The same as RunClient with the outputs named on a terminal; each of the
// others still goes to its own capture.
TerminalRun RunClientOnTerminal(const std::string& url, const std::vector<std::string>& args, TerminalOutputs outputs);

// A kobsrv-client started in the background; killed if never waited for.
class CClientProcess {
 public:
  CClientProcess(const std::string& url, const std::vector<std::string>& args);
  ~CClientProcess();
  CClientProcess(const CClientProcess&) = delete;
  CClientProcess& operator=(const CClientProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  void Signal(int signal);
  // Waits (bounded) for the end; exit code or signal, and the output.
  ClientRun Wait();

 private:
  pid_t pid_ = -1;
  std::string outFile_;
  std::string errFile_;
};
