// The real kobsrv-host serving the real KOBSrv.dll, whose plug-ins answer for
// the items of one folder, on a free loopback port.
#pragma once

#include <string>

#include "client/ServerUrl.h"
#include "tests/host/support/HostProcess.h"

class CModuleHost {
 public:
  // Starts the host with KOBSRV_ITEM_ROOT set to `itemRoot` and waits (bounded)
  // until it listens. False with the reason in `error`.
  bool Start(const std::string& itemRoot, std::string& error);
  // The same with more host arguments and environment, and the module at
  // `modulePath` (empty: the build's KOBSrv.dll beside its plug-ins).
  bool Start(const std::string& itemRoot, const CHostProcess::Launch& extra, const std::string& modulePath,
             std::string& error);
  // SIGTERM and the exit status (0 for a clean stop).
  int Stop() { return process_.Stop(); }

  unsigned short Port() const { return process_.Port(); }
  pid_t Pid() const { return process_.Pid(); }
  // http://127.0.0.1:PORT/KOBSrv.dll
  std::string Url() const;
  ServerUrl ParsedUrl() const;
  std::string ErrorOutput() const { return process_.ErrorOutput(); }
  // The port of --metrics-listen; 0 when there is none.
  unsigned short MetricsPort() const { return process_.MetricsPort(); }

 private:
  CHostProcess process_;
};
