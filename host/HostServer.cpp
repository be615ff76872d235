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

#include "host/AccessLog.h"
#include "host/Connection.h"
#include "host/ExtensionModule.h"
#include "host/Listener.h"
#include "host/WorkerPool.h"
#include "platform/Environment.h"

namespace asio = boost::asio;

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
  CExtensionModule module;
  if (!module.Load(options_.modulePath, error)) {
    err << "kobsrv-host: " << error << "\n";
    return 1;
  }

  CWorkerPool pool(options_.threads);
  asio::io_context& io = pool.First();
  std::atomic<bool> stopping{false};
  ConnectionContext context{options_, module, accessLog.IsOpen() ? &accessLog : nullptr, stopping};
  {
    CListener listener(io, context, [&pool]() -> asio::io_context& { return pool.Next(); });
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address(options_.address), options_.port);
    if (!listener.Open(endpoint, error)) {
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
