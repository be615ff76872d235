/*
 * Runs the host from start to exit, or walks through the same startup for a configuration check
 * and ends without listening. Both paths read the access log, TLS files and users first, then give
 * up root, probe the temporary folder and load the module, so each later step is tried as the user
 * who will serve. Every step returns an exit status, and the first one that is not success ends
 * the run. While serving, the connections, the monitor and the signal handlers share one stop
 * flag, and the thread pool runs until the shutdown sequence releases it.
 */
#include "host/HostServer.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "host/AccessCheck.h"
#include "host/AccessLog.h"
#include "host/ByteBudget.h"
#include "host/Connection.h"
#include "host/ExtensionModule.h"
#include "host/HostLog.h"
#include "host/HostMonitor.h"
#include "host/Listener.h"
#include "host/Login.h"
#include "host/LoginThrottle.h"
#include "host/TlsContext.h"
#include "host/VerifyPool.h"
#include "host/WorkerPool.h"
#include "platform/Environment.h"
#include "platform/ExitCodes.h"
#include "platform/ItemRootPath.h"
#include "platform/ProcessIdentity.h"
#include "platform/ProcessLimits.h"
#include "platform/TempFile.h"

namespace asio = boost::asio;
using kobsrv::kExitFailure;
using kobsrv::kExitSuccess;
using kobsrv::kExitUsage;

namespace {

std::string Absolute(const std::string& path) {
  // The error_code overload reports failure without throwing, and the path is then used as given.
  // Normalizing works on the text alone: "/opt/host/../lib/a.dll" becomes "/opt/lib/a.dll" with no
  // symbolic link resolved.
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.lexically_normal().string();
}

std::string FolderOf(const std::string& file) {
  // A bare "a.dll" lies in ".", "/opt/a.dll" in "/opt", and "/a.dll" in "/", where the slash
  // itself must be kept or the folder would come out empty.
  auto slash = file.rfind('/');
  return slash == std::string::npos ? std::string(".") : file.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

int CHostServer::LeaveRoot(CHostLog& log) {
  // A host started by an ordinary user has nothing to give up, so the configured user name plays
  // no part.
  if (!RunsAsRoot()) return kExitSuccess;
  if (options_.runAsRoot) {
    log.Warning("running the module as root (--run-as-root)");
    return kExitSuccess;
  }
  std::string error;
  DropResult result = DropToUser(options_.userName, error);
  if (result == DropResult::kDone) return kExitSuccess;
  std::string line = "started as root, cannot switch to user '" + options_.userName + "': " + error + ". ";
  if (result == DropResult::kNoSuchUser)
    line += "Create it (useradd --system " + options_.userName + "), name another with --user-name, or ";
  log.Error(line + "pass --run-as-root to keep root (not advised)");
  // A user that does not exist is a fault of the configuration; a switch that fails is not.
  return result == DropResult::kNoSuchUser ? kExitUsage : kExitFailure;
}

// `tls` and `access` stay null when the options do not ask for them; the callers take null to mean
// plain HTTP and no login.
int CHostServer::ReadCredentials(CHostLog& log, std::unique_ptr<asio::ssl::context>& tls,
                                 std::unique_ptr<CAccessCheck>& access) {
  const CHostOptions& options = options_;
  std::string error;
  if (!options.tlsCert.empty()) {
    tls = MakeServerTlsContext(options.tlsCert, options.tlsKey, error);
    if (!tls) {
      log.Error(error);
      return kExitUsage;
    }
  }
  if (!options.usersFile.empty()) {
    CUserFile users;
    if (!users.Load(options.usersFile, error)) {
      log.Error(error);
      return kExitUsage;
    }
    // A users file without users is refused here, not taken to mean that no login is wanted.
    if (users.Count() == 0) {
      log.Error(options.usersFile + ": no user; add one with kobsrv-host passwd");
      return kExitUsage;
    }
    // Must be read before the move below, which hands the users over to the access check.
    std::uint32_t fewest = users.MinIterations();
    access = std::make_unique<CAccessCheck>(std::move(users));
    // A missing random source is a failure of the system, not of the configuration, hence the
    // other exit status.
    if (!access->Ready()) {
      log.Error("no random source for the login check");
      return kExitFailure;
    }
    if (fewest < access->Iterations())
      log.Warning(options.usersFile + ": iteration counts differ (" + std::to_string(fewest) + " to " +
                  std::to_string(access->Iterations()) + "); every login check costs " +
                  std::to_string(access->Iterations()) + ", so that no name shows by the time of its answer");
  }
  return kExitSuccess;
}

// Belongs after LeaveRoot: root could create a file in a folder that the final user cannot write
// to, and the probe would prove nothing.
int CHostServer::CheckTempDir(CHostLog& log, const std::string& folder) {
  // Bodies and responses may need the temporary folder at any time: as the
  // user the host now is, it must take a file.
  CTempFile probe;
  if (!probe.Create(folder, "kobsrv-probe-")) {
    log.Error("--temp-dir: cannot create a file in " + folder + ": " + std::strerror(errno));
    return kExitUsage;
  }
  return kExitSuccess;
}

void CHostServer::ReportPlaces(CHostLog& log) {
  // The plug-ins lie beside the module and find their item root from there.
  const std::string module = Absolute(options_.modulePath);
  const std::string plugins = FolderOf(module);
  const std::string root = Absolute(ItemRootInForce(plugins));
  log.Info("module " + module);
  log.Info("plug-in folder " + plugins);
  log.Info("item root " + root);
  std::error_code ec;
  // An error while looking also yields false, so a missing and an unreachable root get the same
  // warning. It stays a warning, and the start goes on.
  if (!std::filesystem::is_directory(root, ec))
    log.Warning("the item root " + root + " is not a folder: every open will fail; set KOBSRV_ITEM_ROOT");
}

int CHostServer::Check(std::ostream& out, std::ostream& err) {
  CHostLog log(err);
  // A copy, because the temporary folder is resolved into it while the caller's options are const.
  CHostOptions options = options_;
  options.tempDir = TempDirectory(options);
  out << "kobsrv-host: options: ok\n";
  if (!options.accessLog.empty()) {
    CAccessLog accessLog;
    std::string error;
    // The format is of no consequence here, as no line is written.
    if (!accessLog.Open(options.accessLog, AccessLogFormat::kCommon, error)) {
      log.Error(error);
      return kExitUsage;
    }
    out << "kobsrv-host: access log " << options.accessLog << ": ok\n";
  }
  std::unique_ptr<asio::ssl::context> tls;
  std::unique_ptr<CAccessCheck> access;
  if (int code = ReadCredentials(log, tls, access); code != kExitSuccess) return code;
  if (tls) out << "kobsrv-host: TLS certificate " << options.tlsCert << " and key " << options.tlsKey << ": ok\n";
  if (access) out << "kobsrv-host: users file " << options.usersFile << ": ok\n";
  // The module is loaded as the user it would serve as.
  if (int code = LeaveRoot(log); code != kExitSuccess) return code;
  if (int code = CheckTempDir(log, options.tempDir); code != kExitSuccess) return code;
  out << "kobsrv-host: temporary folder " << options.tempDir << ": ok\n";
  ReportPlaces(log);
  CExtensionModule module;
  std::string error;
  if (!module.Load(options.modulePath, error)) {
    log.Error(error);
    return kExitUsage;
  }
  // The version packs major and minor into the high and low 16 bits: 0x00010005 prints as "1.5".
  out << "kobsrv-host: module " << Absolute(options.modulePath) << ": \"" << module.Description()
      << "\", extension version " << (module.Version() >> 16) << "." << (module.Version() & 0xFFFF)
      << ", terminated: ok\n";
  module.Terminate();
  out << "kobsrv-host: the configuration is fine; nothing was served" << std::endl;
  return kExitSuccess;
}

int CHostServer::Run(std::ostream& out, std::ostream& err) {
  // A client that goes away must cost a failed write, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  // A log rotation that signals before the handler is in place must not end the host.
  std::signal(SIGUSR1, SIG_IGN);

  // Every descriptor the hard limit allows, and the connections sized by them.
  CHostOptions options = options_;
  // Raised before the connection limit is derived, since that limit is computed from the
  // descriptors now available. A limit given by the operator is left as it is.
  std::uint64_t descriptors = RaiseDescriptorLimit();
  if (options.maxConnections == 0) options.maxConnections = DefaultMaxConnections(descriptors);
  options.tempDir = TempDirectory(options);

  // The host-application library reads the class identifier from here.
  if (!options.appClsid.empty()) SetEnvironmentVariableA("KOBSRV_APP_CLSID", options.appClsid.c_str());

  CHostLog log(err);
  // The pool gets a reporter that logs errors only, the listener one that chooses its level.
  auto report = [&log](const std::string& line) { log.Error(line); };
  auto reportLevel = [&log](LogLevel level, const std::string& line) { log.Write(level, line); };

  std::string error;
  CAccessLog accessLog;
  AccessLogFormat format = options.accessLogJson ? AccessLogFormat::kJson : AccessLogFormat::kCommon;
  if (!options.accessLog.empty() && !accessLog.Open(options.accessLog, format, error)) {
    log.Error(error);
    return kExitUsage;
  }
  // Key and users are read while the host may still be root, so both may be
  // readable by root alone.
  std::unique_ptr<asio::ssl::context> tls;
  std::unique_ptr<CAccessCheck> access;
  if (int code = ReadCredentials(log, tls, access); code != kExitSuccess) return code;
  // Password checks run on threads of their own, counted per client address.
  std::unique_ptr<CLoginThrottle> throttle;
  // The gate is handed the access check, the throttle and this pool, so all three are declared
  // before it; destruction in reverse order makes them outlive it.
  std::unique_ptr<CVerifyPool> verifyPool;
  std::unique_ptr<CLoginGate> login;
  if (access) {
    CLoginThrottle::Policy policy;
    policy.freeFailures = options.authFreeFailures;
    policy.maxFailures = options.authMaxFailures;
    policy.window = options.authWindow;
    throttle = std::make_unique<CLoginThrottle>(policy);
    verifyPool = std::make_unique<CVerifyPool>(options.authThreads, options.authQueue);
    login = std::make_unique<CLoginGate>(*access, *throttle, *verifyPool);
  }

  CExtensionModule module;
  std::unique_ptr<CWorkerPool> pool;
  try {
    pool = std::make_unique<CWorkerPool>(options.threads, report);
  } catch (const std::exception& e) {
    log.Error("cannot set up " + std::to_string(options.threads) + " worker threads: " + e.what());
    return kExitFailure;
  }
  asio::io_context& io = pool->First();
  // Atomic because the stop handler sets it while other threads of the pool may be reading it.
  std::atomic<bool> stopping{false};
  CHostBudgets budgets(options);
  // A null access log, TLS context or login gate tells the connections that the feature is off.
  ConnectionContext context{options,   module,     accessLog.IsOpen() ? &accessLog : nullptr, stopping, budgets,
                            tls.get(), login.get()};
  CHostMonitor monitor(options, log, module, *pool, budgets, throttle.get(), stopping);
  {
    CListener listener(
        io, context, [&pool]() -> asio::io_context& { return pool->Next(); }, reportLevel);
    // make_address accepts numeric addresses only and throws on a name; option parsing has already
    // turned "localhost" into 127.0.0.1.
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address(options.address), options.port);
    if (!listener.Open(endpoint, error) || !monitor.Open(error)) {
      log.Error(error);
      return kExitFailure;
    }
    // Bound, so a port below 1024 is no reason to stay root; the module never runs as root.
    if (int code = LeaveRoot(log); code != kExitSuccess) return code;
    if (int code = CheckTempDir(log, options.tempDir); code != kExitSuccess) return code;
    ReportPlaces(log);
    if (!module.Load(options.modulePath, error)) {
      log.Error(error);
      return kExitUsage;
    }
    // Set between loading the module and listener.Start(), so it is in place before the first
    // connection is accepted.
    context.metrics = monitor.ModuleLoaded(pool->Lanes());
    // The signal sets and timers share this strand, so their handlers never overlap and need no
    // lock among themselves.
    auto strand = asio::make_strand(io);
    asio::signal_set signals(strand, SIGINT, SIGTERM);
    // SIGUSR1 reopens the access log by its name, so that a rotated log is
    // left alone and the next lines go to a new file.
    asio::signal_set reopen(strand, SIGUSR1);
    asio::steady_timer grace(strand);
    asio::steady_timer limit(strand);
    // Starts two clocks at once. With the signal at 0 s, connections still open are aborted at 8 s
    // and the process is ended at 9.5 s, which leaves aborted requests 1.5 s to unwind.
    auto stop = [&] {
      stopping = true;
      monitor.Stopping();
      grace.expires_after(kShutdownGrace);
      grace.async_wait([&](boost::system::error_code ec) {
        // A cancelled timer also calls its handler, with an error set; only a real expiry may
        // abort connections.
        if (!ec) listener.AbortAll();
      });
      limit.expires_after(kShutdownLimit);
      limit.async_wait([&](boost::system::error_code ec) {
        if (ec) return;
        report("a module call outlasted the stop; ending without TerminateExtension");
        // _Exit runs no destructors or exit handlers, which could otherwise tear down state that
        // the outstanding module call still uses.
        std::_Exit(1);
      });
      listener.Stop([&] {
        // Posted to the strand so that the timers and signal sets are touched only where their
        // handlers run, whichever thread reports that the listener has stopped.
        asio::post(strand, [&] {
          // Each wait still pending counts as work for the io_context, so all four are cancelled
          // before the pool is released; otherwise its Run could not return.
          grace.cancel();
          limit.cancel();
          signals.cancel();
          reopen.cancel();
          pool->Release();
        });
      });
      // A second signal while requests finish ends the process at once.
      signals.async_wait([&](boost::system::error_code ec, int) {
        if (ec) return;
        log.Warning("stopping at once");
        std::_Exit(1);
      });
    };
    signals.async_wait([&](boost::system::error_code ec, int) {
      if (!ec) stop();
    });
    // A std::function rather than a plain lambda, because the handler passes itself to the next
    // wait by name. It is captured by reference and must live until the pool has run out of work.
    std::function<void(boost::system::error_code, int)> onReopen = [&](boost::system::error_code ec, int) {
      if (ec) return;
      // Without an access log the signal is still consumed and does nothing.
      if (accessLog.IsOpen()) {
        std::string why;
        if (accessLog.Reopen(why)) {
          log.Info("access log reopened: " + options.accessLog);
        } else {
          log.Error(why + "; the lines go on to the old file");
        }
      }
      // A wait armed after the shutdown has cancelled this set would stay pending and keep the
      // pool running, so none is armed once the stop has begun.
      if (!stopping) reopen.async_wait(onReopen);
    };
    reopen.async_wait(onReopen);

    listener.Start();
    monitor.Start(listener);
    auto local = listener.LocalEndpoint();
    // The flush of std::endl matters: a parent process waiting for this line on a pipe sees it at
    // once.
    out << "listening on " << local << std::endl;

    // Blocks for the whole time of serving.
    pool->Run();
    // No request is in flight any more: the pool ran out of work.
    if (!monitor.Finish()) {
      log.Error("the module's statistics call outlasted the stop; ending without TerminateExtension");
      std::_Exit(1);
    }
  }
  // The listener, signal sets and timers are gone with the block above before the module is
  // terminated. Once the module has loaded, no return statement bypasses this call; the other ways
  // out are the _Exit calls.
  module.Terminate();
  return kExitSuccess;
}
