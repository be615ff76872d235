#include "tests/client/FakeModule.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

struct CFakeModule::State {
  boost::asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)};
};

CFakeModule::CFakeModule(Handler handler) : handler_(std::move(handler)), state_(std::make_unique<State>()) {
  thread_ = std::thread([this] { Serve(); });
}

CFakeModule::~CFakeModule() {
  stopping_ = true;
  // Wake the blocking accept with a connection of our own.
  beast::error_code ignored;
  tcp::socket waker(state_->io);
  waker.connect(state_->acceptor.local_endpoint(), ignored);
  thread_.join();
}

std::string CFakeModule::Url() const {
  return "http://127.0.0.1:" + std::to_string(state_->acceptor.local_endpoint().port()) + "/KOBSrv.dll";
}

void CFakeModule::Serve() {
  while (!stopping_) {
    beast::error_code error;
    tcp::socket socket(state_->io);
    state_->acceptor.accept(socket, error);
    if (error || stopping_) break;
    ++connections_;
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> request;
      http::read(socket, buffer, request, error);
      if (error) break;
      const FakeResponse answer = handler_(std::string(request.target()), request.body());
      http::response<http::string_body> response{static_cast<http::status>(answer.status), 11};
      response.body() = answer.body;
      response.keep_alive(!answer.close && request.keep_alive());
      response.prepare_payload();
      http::write(socket, response, error);
      if (error || answer.close) break;
    }
    socket.shutdown(tcp::socket::shutdown_both, error);
  }
}
