/*
 * Runs a small HTTP server on loopback for the tests. One thread accepts connections and starts
 * another for each, which reads requests, asks the handler and writes its answer until either side
 * ends. The sockets are kept in a shared map so that the destructor can break off reads that still
 * wait.
 */
#include "tests/client/FakeModule.h"

#include <sys/socket.h>

#include <map>
#include <mutex>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

struct CFakeModule::State {
  boost::asio::io_context io;
  // Port 0 lets the system choose a free one. The acceptor listens as soon as it is built, so
  // Url() is good before the thread runs.
  tcp::acceptor acceptor{io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)};
  std::mutex handlerMutex;  // one request at a time in the handler
  std::mutex socketsMutex;
  std::map<int, tcp::socket> sockets;  // by id, while served
  std::vector<std::thread> threads;    // touched by the accepting thread only
};

CFakeModule::CFakeModule(Handler handler) : handler_(std::move(handler)), state_(std::make_unique<State>()) {
  thread_ = std::thread([this] { Serve(); });
}

CFakeModule::~CFakeModule() {
  // Set before the waking connection is made, so that the accept it ends finds the flag.
  stopping_ = true;
  // Wake the blocking accept with a connection of our own.
  beast::error_code ignored;
  tcp::socket waker(state_->io);
  waker.connect(state_->acceptor.local_endpoint(), ignored);
  // Joined first, because the accepting thread may still add to sockets and threads.
  thread_.join();
  {
    // Connections a client keeps open wait in a read: ending them ends it.
    std::lock_guard<std::mutex> lock(state_->socketsMutex);
    for (auto& [id, socket] : state_->sockets) ::shutdown(socket.native_handle(), SHUT_RDWR);
  }
  // Done without socketsMutex, which each connection's thread needs to remove its socket.
  for (std::thread& thread : state_->threads) thread.join();
}

std::string CFakeModule::Url() const {
  return "http://127.0.0.1:" + std::to_string(state_->acceptor.local_endpoint().port()) + "/KOBSrv.dll";
}

void CFakeModule::Serve() {
  for (int id = 0; !stopping_; ++id) {
    beast::error_code error;
    tcp::socket socket(state_->io);
    state_->acceptor.accept(socket, error);
    if (error || stopping_) break;
    ++connections_;
    {
      std::lock_guard<std::mutex> lock(state_->socketsMutex);
      // Stored before the thread starts, as ServeConnection looks it up by id.
      state_->sockets.emplace(id, std::move(socket));
    }
    state_->threads.emplace_back([this, id] { ServeConnection(id); });
  }
}

void CFakeModule::ServeConnection(int id) {
  tcp::socket* socket;
  {
    std::lock_guard<std::mutex> lock(state_->socketsMutex);
    // The pointer outlives the lock: a map's elements stay in place when others come or go.
    socket = &state_->sockets.at(id);
  }
  beast::error_code error;
  // Outside the loop, since a read may already take in bytes of the next request.
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    http::read(*socket, buffer, request, error);
    if (error) break;
    FakeResponse answer;
    {
      std::lock_guard<std::mutex> lock(state_->handlerMutex);
      answer = handler_(std::string(request.target()), request.body());
    }
    if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
    http::response<http::string_body> response{static_cast<http::status>(answer.status), 11};
    response.body() = answer.body;
    response.keep_alive(!answer.close && request.keep_alive());
    response.prepare_payload();
    http::write(*socket, response, error);
    if (error || answer.close) break;
  }
  std::lock_guard<std::mutex> lock(state_->socketsMutex);
  socket->shutdown(tcp::socket::shutdown_both, error);
  state_->sockets.erase(id);
}
