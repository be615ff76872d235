// The host as a whole: raises its descriptor limit, binds, leaves root,
// loads the module, accepts connections on a pool of threads, and on SIGINT
// or SIGTERM stops accepting, lets the requests in flight finish within a
// grace period, closes what is left, calls TerminateExtension and unloads.
#pragma once

#include <chrono>
#include <memory>
#include <ostream>
#include <string>

#include <boost/asio/ssl/context.hpp>

#include "host/HostOptions.h"

class CAccessCheck;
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

  // Serves until stopped; returns the process's exit code: 0 after a clean
  // stop, 1 for a failure while running, 2 for a fault of the configuration.
  // Prints the one line "listening on ADDR:PORT" to `out` once connections
  // are accepted, and what went wrong to `err`. SIGUSR1 reopens the access log.
  int Run(std::ostream& out, std::ostream& err);
  // --check: reads what Run would read (access log, TLS files, users file,
  // temporary folder), leaves root as Run would, loads the module, asks its
  // version and terminates it, then returns without listening. What was
  // checked goes to `out`, a fault to `err`; 0, or the status Run would end with.
  int Check(std::ostream& out, std::ostream& err);

 private:
  // Started as root: becomes the configured user, or stays root with
  // --run-as-root. An exit status other than 0, with the reason logged, when
  // neither can be.
  int LeaveRoot(CHostLog& log);
  // The TLS context and the users' check of the options, when they ask for
  // them; an exit status other than 0, with the reason logged, on a fault.
  int ReadCredentials(CHostLog& log, std::unique_ptr<boost::asio::ssl::context>& tls,
                      std::unique_ptr<CAccessCheck>& access);
  // Whether the user the host now is can create a file in `folder`.
  int CheckTempDir(CHostLog& log, const std::string& folder);
  // One line each: the module, the plug-in folder and the item root in force.
  void ReportPlaces(CHostLog& log);

  const CHostOptions& options_;
};
