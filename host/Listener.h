// Accepts connections on one address and keeps track of them until they end,
// so that a stopping host can wait for them or close them.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "host/Connection.h"

class CListener : private IConnectionOwner {
 public:
  // Picks the io_context that serves a new connection.
  using LaneChooser = std::function<boost::asio::io_context&()>;

  // `context` outlives the listener; the listener outlives its connections,
  // which holds as long as the io_contexts run until they have no work left.
  // The listener accepts on `io`; connections go where `chooseLane` says,
  // else on `io` too.
  CListener(boost::asio::io_context& io, const ConnectionContext& context, LaneChooser chooseLane = {});
  ~CListener();
  CListener(const CListener&) = delete;
  CListener& operator=(const CListener&) = delete;

  // Binds and listens; false with the reason in `error`.
  bool Open(const boost::asio::ip::tcp::endpoint& endpoint, std::string& error);
  boost::asio::ip::tcp::endpoint LocalEndpoint() const;
  void Start();

  // Stops accepting and asks every connection to end after its request in
  // flight. `drained` runs once, on some thread, when no connection is left.
  void Stop(std::function<void()> drained);
  // Closes every connection that is left.
  void AbortAll();

 private:
  void Accept();
  void OnAccept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);
  void Released(CConnection* connection) override;
  bool PeerAllowed(const boost::asio::ip::tcp::socket& socket) const;

  boost::asio::io_context& io_;
  LaneChooser chooseLane_;
  const ConnectionContext& context_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_;
  std::mutex lock_;
  std::unordered_map<CConnection*, std::weak_ptr<CConnection>> connections_;
  bool stopped_ = false;
  std::function<void()> drained_;
};
