#include "host/HostMonitor.h"

#include <utility>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "host/ByteBudget.h"
#include "host/ExtensionModule.h"
#include "host/HostMetrics.h"
#include "host/HostOptions.h"
#include "host/Listener.h"
#include "host/LoginThrottle.h"
#include "host/MetricsPage.h"
#include "host/ModuleProbe.h"
#include "host/ServiceNotifier.h"
#include "platform/Environment.h"

namespace {

constexpr char kTextType[] = "text/plain; charset=utf-8";
constexpr std::chrono::milliseconds kFinishDeadline{1000};
constexpr std::chrono::milliseconds kStatusDeadline{250};

}  // namespace

// The status callback captures `this`. notifier_ is the last member, so it is built after and
// destroyed before the members StatusLine reads.
CHostMonitor::CHostMonitor(const CHostOptions& options, CHostLog& log, const CExtensionModule& module,
                           CWorkerPool& pool, CHostBudgets& budgets, const CLoginThrottle* throttle,
                           const std::atomic<bool>& stopping)
    : options_(options),
      log_(log),
      module_(module),
      budgets_(budgets),
      throttle_(throttle),
      stopping_(stopping),
      notifier_(std::make_unique<CServiceNotifier>(pool, [this] { return StatusLine(); })) {
  startTime_ = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

CHostMonitor::~CHostMonitor() {
  // Stop also runs here when Finish has already stopped the listener, so it must bear a second
  // call.
  if (http_) http_->Stop();
}

bool CHostMonitor::Open(std::string& error) {
  if (!notifier_->Open()) notifier_.reset();
  if (options_.metricsAddress.empty()) return true;
  http_ =
      std::make_unique<CMetricsListener>([this](std::string_view path) { return Answer(path); },
                                         [this](LogLevel level, const std::string& line) { log_.Write(level, line); });
  auto address = boost::asio::ip::make_address(options_.metricsAddress);
  if (!http_->Open({address, options_.metricsPort}, error)) return false;
  if (!address.is_loopback())
    log_.Warning("--metrics-listen " + options_.metricsAddress +
                 " is not a loopback address: /healthz and /metrics "
                 "answer anyone who reaches it, without a password");
  return true;
}

CHostMetrics* CHostMonitor::ModuleLoaded(unsigned lanes) {
  if (module_.HasStatistics()) {
    probe_ = std::make_unique<CModuleProbe>([this](ServerStatistics* out) { return module_.Statistics(out); });
    ServerStatistics figures{};
    // Without an answer in time labels_ keeps its default, but probe_ is kept for later questions.
    if (probe_->Ask(kModuleDeadline, &figures)) {
      std::vector<std::string> commands;
      for (const char* name : figures.commands)
        if (name != nullptr) commands.emplace_back(name);
      labels_ = CCommandLabels(std::move(commands), figures.defaultCommand ? figures.defaultCommand : "");
      NameErrorLog(figures);
    }
  }
  // Made after labels_ is final, since the counters take their own copy and both must use the same
  // indexes. Only the metrics page reads them, hence the test of http_.
  if (http_) metrics_ = std::make_unique<CHostMetrics>(lanes, labels_);
  return metrics_.get();
}

void CHostMonitor::NameErrorLog(const ServerStatistics& figures) {
  if (figures.errorLogState == kErrorLogOn)
    return log_.Info(std::string("the module's error log is on: ") + figures.errorLogPath);
  if (figures.errorLogState == kErrorLogOff) return log_.Info("the module's error log is off");
  std::string clsid;
  if (!GetEnvironmentString("KOBSRV_APP_CLSID", &clsid) || clsid.empty())
    return log_.Info("the module's error log stays off: no host application is named (--app-clsid)");
  log_.Info(std::string("the module's error log: its switch, KOBErrLog of the host application ") + clsid +
            ", is read from " + (figures.registryFile[0] ? figures.registryFile : "(no registry file)") +
            " at the module's first failure; the log then goes to " + figures.logFolder);
}

void CHostMonitor::Start(const CListener& listener) {
  // Set first, because the pages and the status line read listener_ once serving begins.
  listener_ = &listener;
  if (http_) {
    http_->Start();
    log_.Info("metrics on http://" + http_->LocalEndpoint().address().to_string() + ":" +
              std::to_string(http_->LocalEndpoint().port()) + "/metrics, health on /healthz");
  }
  if (notifier_) notifier_->Ready();
}

void CHostMonitor::Stopping() {
  if (notifier_) notifier_->Stopping();
}

bool CHostMonitor::Finish() {
  // The notifier goes first and the listener next, since both put questions to probe_, which is
  // stopped last.
  notifier_.reset();
  if (http_) http_->Stop();
  return !probe_ || probe_->Stop(kFinishDeadline);
}

std::string CHostMonitor::StatusLine() {
  // Zero before Start has set listener_.
  std::uint64_t connections = listener_ ? listener_->Count().open : 0;
  std::string line = std::to_string(connections) + (connections == 1 ? " connection" : " connections");
  if (!probe_) return line;
  ServerStatistics figures{};
  // Briefly: the watchdog's round waits for this.
  if (!probe_->Ask(kStatusDeadline, &figures)) return line + ", the module does not answer";
  return line + ", " + std::to_string(figures.openTransceivers) + " open transceivers";
}

bool CHostMonitor::ModuleFigures(ServerStatistics* out) { return probe_ && probe_->Ask(kModuleDeadline, out); }

CMetricsListener::Page CHostMonitor::Answer(std::string_view path) { return path == "/healthz" ? Health() : Metrics(); }

const char* CHostMonitor::Unhealthy(bool moduleAnswered) const {
  // The first reason that applies wins, so a stopping host says so even when it no longer accepts.
  if (stopping_) return "stopping";
  if (!listener_ || !listener_->Accepting()) return "not accepting connections";
  // The 1 s in the text is kModuleDeadline; change both together.
  if (!moduleAnswered) return "the module did not answer within 1 s";
  return nullptr;
}

CMetricsListener::Page CHostMonitor::Health() {
  ServerStatistics figures{};
  // A module that tells no figures counts as answered, so it cannot make the host unhealthy.
  bool answered = !probe_ || probe_->Ask(kModuleDeadline, &figures);
  if (const char* reason = Unhealthy(answered)) return {503, kTextType, std::string(reason) + "\n"};
  return {200, kTextType, "ok\n"};
}

CMetricsListener::Page CHostMonitor::Metrics() {
  HostFigures figures;
  if (metrics_) figures.requests = metrics_->Sum();
  figures.labels = &labels_;
  if (listener_) figures.connections = listener_->Count();
  figures.bodyMemoryBytes = budgets_.bodyMemory.Used();
  figures.responseMemoryBytes = budgets_.responseMemory.Used();
  figures.tempFileBytes = budgets_.tempSpace.Used();
  if (throttle_) {
    figures.loginsDelayed = throttle_->Delayed();
    figures.loginsRefused = throttle_->Refused();
  }
  for (LogLevel level : {LogLevel::kError, LogLevel::kWarning, LogLevel::kInfo})
    figures.messages[static_cast<std::size_t>(level)] = log_.Count(level);
  figures.startTime = startTime_;
  figures.moduleTells = probe_ != nullptr;
  // The status stays 200 without the module's answer; moduleAnswered and healthy carry the failure
  // to RenderMetrics.
  figures.moduleAnswered = probe_ && probe_->Ask(kModuleDeadline, &figures.module);
  figures.healthy = Unhealthy(!probe_ || figures.moduleAnswered) == nullptr;
  return {200, kMetricsContentType, RenderMetrics(figures)};
}
