// What the host tells its operator while it runs, apart from the logs: the
// counters of the requests (CHostMetrics), the module's figures asked on a
// thread of their own (CModuleProbe), the listener of /healthz and /metrics
// (CMetricsListener), and systemd's notifications (CServiceNotifier). Each
// part exists only when asked for.
//
// /healthz is 200 while the host accepts connections and the module (one
// that tells its figures) answers within kModuleDeadline; else 503 with the
// reason.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "host/CommandLabels.h"
#include "host/HostLog.h"
#include "host/MetricsListener.h"

class CExtensionModule;
class CHostMetrics;
class CListener;
class CLoginThrottle;
class CModuleProbe;
class CServiceNotifier;
class CWorkerPool;
struct CHostBudgets;
struct CHostOptions;
struct ServerStatistics;

class CHostMonitor {
 public:
  // How long a scrape or a health check waits for the module's figures.
  static constexpr std::chrono::milliseconds kModuleDeadline{1000};

  // The parts are the host's and outlive the monitor; `throttle` may be null.
  CHostMonitor(const CHostOptions& options, CHostLog& log, const CExtensionModule& module, CWorkerPool& pool,
               CHostBudgets& budgets, const CLoginThrottle* throttle, const std::atomic<bool>& stopping);
  // Stops what still runs (Finish first, to bound the wait for the module).
  ~CHostMonitor();
  CHostMonitor(const CHostMonitor&) = delete;
  CHostMonitor& operator=(const CHostMonitor&) = delete;

  // Before the module is loaded: takes systemd's notification socket from
  // the environment, and binds the metrics listener if one is asked for;
  // false with the reason in `error`.
  bool Open(std::string& error);
  // Once the module is loaded: learns its commands, names its error log on
  // the log, and makes the counters for `lanes` lanes. The counters, or null
  // when nobody reads them.
  CHostMetrics* ModuleLoaded(unsigned lanes);
  // Once `listener` accepts: serves /healthz and /metrics, tells systemd READY=1.
  void Start(const CListener& listener);
  // When the host begins to stop: /healthz says so, systemd hears STOPPING=1.
  void Stopping();
  // After the last request: stops serving, then waits for a call into the
  // module in flight; false when it has not come back within the deadline.
  bool Finish();

  // The module's figures now, into `out`; false when it tells none or did
  // not answer within kModuleDeadline. From any thread.
  bool ModuleFigures(ServerStatistics* out);

 private:
  CMetricsListener::Page Answer(std::string_view path);
  CMetricsListener::Page Health();
  // Why /healthz would answer 503, null when it would answer 200.
  const char* Unhealthy(bool moduleAnswered) const;
  CMetricsListener::Page Metrics();
  void NameErrorLog(const ServerStatistics& figures);
  // "3 connections, 12 open transceivers", for systemd.
  std::string StatusLine();

  const CHostOptions& options_;
  CHostLog& log_;
  const CExtensionModule& module_;
  CHostBudgets& budgets_;
  const CLoginThrottle* throttle_;
  const std::atomic<bool>& stopping_;
  const CListener* listener_ = nullptr;
  double startTime_ = 0;
  CCommandLabels labels_;
  std::unique_ptr<CHostMetrics> metrics_;
  std::unique_ptr<CModuleProbe> probe_;
  std::unique_ptr<CMetricsListener> http_;
  std::unique_ptr<CServiceNotifier> notifier_;
};
