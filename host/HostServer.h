// The host as a whole: binds, leaves root, loads the module, accepts connections on a pool of
// threads, and on SIGINT or SIGTERM stops accepting, lets the requests in
// flight finish within a grace period, calls TerminateExtension and unloads.
#pragma once

#include <chrono>
#include <ostream>

#include "host/HostOptions.h"

class CHostServer {
 public:
  // How long requests in flight may take once the host stops, before their
  // connections are closed.
  static constexpr std::chrono::seconds kShutdownGrace{10};

  explicit CHostServer(const CHostOptions& options) : options_(options) {}

  // Serves until stopped; returns the process's exit code. Prints the one
  // line "listening on ADDR:PORT" to `out` once connections are accepted, and
  // what went wrong to `err`.
  int Run(std::ostream& out, std::ostream& err);

 private:
  // Started as root: becomes the configured user, or stays root with
  // --run-as-root. False, with the reason on `err`, when neither can be.
  bool LeaveRoot(std::ostream& err);

  const CHostOptions& options_;
};
