// The operator's listener (--metrics-listen): GET or HEAD of /healthz and
// /metrics, answered on a thread of its own so that neither a busy lane nor a
// module that cannot answer holds it up for longer than its handler's
// deadline. Plain HTTP/1.1, kept connections, a 10 s limit on every request
// and reply, at most kMaxConnections at once (more are closed at once).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "host/HostLog.h"

class CMetricsListener {
 public:
  static constexpr unsigned kMaxConnections = 32;
  static constexpr std::size_t kMaxHeader = 8 * 1024;
  static constexpr std::chrono::seconds kTimeout{10};

  struct Page {
    unsigned status = 200;
    std::string contentType;
    std::string body;
  };
  // Answers a GET of `path` ("/healthz" or "/metrics"), on the listener's thread.
  using Handler = std::function<Page(std::string_view path)>;

  CMetricsListener(Handler handler, LevelReport report);
  // Stops the thread if it still runs.
  ~CMetricsListener();
  CMetricsListener(const CMetricsListener&) = delete;
  CMetricsListener& operator=(const CMetricsListener&) = delete;

  // Binds and listens; false with the reason in `error`.
  bool Open(const boost::asio::ip::tcp::endpoint& endpoint, std::string& error);
  boost::asio::ip::tcp::endpoint LocalEndpoint() const;
  // Serves on the listener's thread until Stop.
  void Start();
  // Closes the listener and every connection and ends the thread; a handler
  // in flight is waited for.
  void Stop();

 private:
  class Session;
  void Accept();

  Handler handler_;
  LevelReport report_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<unsigned> sessions_{0};
  std::thread thread_;
};
