#include "host/HostServer.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "host/AccessCheck.h"
#include "host/AccessLog.h"
#include "host/Connection.h"
#include "host/ExtensionModule.h"
#include "host/Listener.h"
#include "host/Login.h"
#include "host/LoginThrottle.h"
#include "host/TlsContext.h"
#include "host/VerifyPool.h"
#include "host/WorkerPool.h"
#include "platform/Environment.h"
#include "platform/ProcessUser.h"

namespace asio = boost::asio;

bool CHostServer::LeaveRoot(std::ostream& err) {
  if (!RunsAsRoot()) return true;
  if (options_.runAsRoot) {
    err << "kobsrv-host: warning: running the module as root (--run-as-root)\n";
    return true;
  }
  std::string error;
  DropResult result = DropToUser(options_.userName, error);
  if (result == DropResult::kDone) return true;
  err << "kobsrv-host: started as root, cannot switch to user '" << options_.userName << "': " << error << ". ";
  if (result == DropResult::kNoSuchUser)
    err << "Create it (useradd --system " << options_.userName << "), name another with --user-name, or ";
  err << "pass --run-as-root to keep root (not advised)\n";
  return false;
}

int CHostServer::Run(std::ostream& out, std::ostream& err) {
  // A client that goes away must cost a failed write, not the process.
  std::signal(SIGPIPE, SIG_IGN);

  // The host-application library reads the class identifier from here.
  if (!options_.appClsid.empty()) SetEnvironmentVariableA("KOBSRV_APP_CLSID", options_.appClsid.c_str());

  std::string error;
  CAccessLog accessLog;
  if (!options_.accessLog.empty() && !accessLog.Open(options_.accessLog, error)) {
    err << "kobsrv-host: " << error << "\n";
    return 1;
  }
  // Key and users are read while the host may still be root, so both may be
  // readable by root alone.
  std::unique_ptr<asio::ssl::context> tls;
  if (!options_.tlsCert.empty()) {
    tls = MakeServerTlsContext(options_.tlsCert, options_.tlsKey, error);
    if (!tls) {
      err << "kobsrv-host: " << error << "\n";
      return 1;
    }
  }
  std::unique_ptr<CAccessCheck> access;
  if (!options_.usersFile.empty()) {
    CUserFile users;
    if (!users.Load(options_.usersFile, error)) {
      err << "kobsrv-host: " << error << "\n";
      return 1;
    }
    if (users.Count() == 0) {
      err << "kobsrv-host: " << options_.usersFile << ": no user; add one with kobsrv-host passwd\n";
      return 1;
    }
    std::uint32_t fewest = users.MinIterations();
    access = std::make_unique<CAccessCheck>(std::move(users));
    if (!access->Ready()) {
      err << "kobsrv-host: no random source for the login check\n";
      return 1;
    }
    if (fewest < access->Iterations())
      err << "kobsrv-host: " << options_.usersFile << ": iteration counts differ (" << fewest << " to "
          << access->Iterations() << "); every login check costs " << access->Iterations()
          << ", so that no name shows by the time of its answer\n";
  }
  // Password checks run on threads of their own, counted per client address.
  std::unique_ptr<CLoginThrottle> throttle;
  std::unique_ptr<CVerifyPool> verifyPool;
  std::unique_ptr<CLoginGate> login;
  if (access) {
    CLoginThrottle::Policy policy;
    policy.freeFailures = options_.authFreeFailures;
    policy.maxFailures = options_.authMaxFailures;
    policy.window = options_.authWindow;
    throttle = std::make_unique<CLoginThrottle>(policy);
    verifyPool = std::make_unique<CVerifyPool>(options_.authThreads, options_.authQueue);
    login = std::make_unique<CLoginGate>(*access, *throttle, *verifyPool);
  }

  CExtensionModule module;
  CWorkerPool pool(options_.threads);
  asio::io_context& io = pool.First();
  std::atomic<bool> stopping{false};
  ConnectionContext context{options_, module, accessLog.IsOpen() ? &accessLog : nullptr, stopping, tls.get(),
                            login.get()};
  {
    CListener listener(io, context, [&pool]() -> asio::io_context& { return pool.Next(); });
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address(options_.address), options_.port);
    if (!listener.Open(endpoint, error)) {
      err << "kobsrv-host: " << error << "\n";
      return 1;
    }
    // Bound, so a port below 1024 is no reason to stay root; the module never runs as root.
    if (!LeaveRoot(err)) return 1;
    if (!module.Load(options_.modulePath, error)) {
      err << "kobsrv-host: " << error << "\n";
      return 1;
    }
    auto strand = asio::make_strand(io);
    asio::signal_set signals(strand, SIGINT, SIGTERM);
    asio::steady_timer grace(strand);
    auto stop = [&] {
      stopping = true;
      grace.expires_after(kShutdownGrace);
      grace.async_wait([&](boost::system::error_code ec) {
        if (!ec) listener.AbortAll();
      });
      listener.Stop([&] {
        asio::post(strand, [&] {
          grace.cancel();
          signals.cancel();
          pool.Release();
        });
      });
      // A second signal while requests finish ends the process at once.
      signals.async_wait([&](boost::system::error_code ec, int) {
        if (ec) return;
        err << "kobsrv-host: stopping at once\n";
        err.flush();
        std::_Exit(1);
      });
    };
    signals.async_wait([&](boost::system::error_code ec, int) {
      if (!ec) stop();
    });

    listener.Start();
    auto local = listener.LocalEndpoint();
    out << "listening on " << local << std::endl;

    pool.Run();
  }
  // No request is in flight any more: the pool ran out of work.
  module.Terminate();
  return 0;
}
