// The host as a whole: raises its descriptor limit, binds, leaves root,
// loads the module, accepts connections on a pool of threads, and on SIGINT
// or SIGTERM stops accepting, lets the requests in flight finish within a
// grace period, closes what is left, calls TerminateExtension and unloads.
#pragma once

#include <chrono>
#include <ostream>

#include "host/HostOptions.h"

class CHostLog;

class CHostServer {
 public:
  // How long requests in flight may take once the host stops, before their
  // connections are closed.
  static constexpr std::chrono::seconds kShutdownGrace{8};
  // The host is gone this long after the stop at the latest: a module call
  // that has not returned by then is not waited for, and the process ends
  // with status 1 without TerminateExtension (the module is still in use).
  static constexpr std::chrono::milliseconds kShutdownLimit{9500};

  explicit CHostServer(const CHostOptions& options) : options_(options) {}

  // Serves until stopped; returns the process's exit code. Prints the one
  // line "listening on ADDR:PORT" to `out` once connections are accepted, and
  // what went wrong to `err`.
  int Run(std::ostream& out, std::ostream& err);

 private:
  // Started as root: becomes the configured user, or stays root with
  // --run-as-root. False, with the reason on `err`, when neither can be.
  bool LeaveRoot(CHostLog& log);

  const CHostOptions& options_;
};
