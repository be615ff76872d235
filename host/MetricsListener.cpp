/*
 * Accepts connections on one background thread and runs each as a Session that loops through read,
 * answer and write until an error or a reply that ends the connection. Accept re-arms itself,
 * while a Session lives through the shared pointer its pending callback holds. Sessions and the
 * acceptor share io_ and its single thread, so they take no locks, and Stop posts its work there.
 * Open comes before Start: with the acceptor closed, the first accept is not repeated and the
 * thread runs out of work.
 */
#include "host/MetricsListener.h"

#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "host/Listener.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

// One operator's connection: requests one after the other, each answered whole.
class CMetricsListener::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(asio::ip::tcp::socket socket, CMetricsListener& owner) : stream_(std::move(socket)), owner_(owner) {}
  // Returns the slot Accept counted, also when an exception from the handler drops the last
  // reference.
  ~Session() { owner_.sessions_.fetch_sub(1, std::memory_order_relaxed); }

  void Read() {
    // A parser serves one message only. buffer_ is kept, since it may already hold the start of
    // the next request.
    parser_.emplace();
    parser_->header_limit(kMaxHeader);
    // A body is read and dropped, so that the connection can be answered.
    parser_->body_limit(kMaxHeader);
    // This also bounds the idle wait between requests on a kept connection.
    stream_.expires_after(kTimeout);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->Close();
      self->Answer();
    });
  }

 private:
  void Answer() {
    const auto& request = parser_->get();
    // async_write does not copy the message, so it lives in the session until the write completes.
    auto& response = response_.emplace();
    response.version(11);
    response.keep_alive(request.keep_alive());
    std::string_view target(request.target().data(), request.target().size());
    // Without a '?' find gives npos and the whole target stays; "/metrics?x=1" gives "/metrics".
    std::string_view path = target.substr(0, target.find('?'));
    bool head = request.method() == http::verb::head;
    if (request.method() != http::verb::get && !head) {
      response.result(http::status::method_not_allowed);
      response.set(http::field::allow, "GET, HEAD");
      response.set(http::field::content_type, "text/plain; charset=utf-8");
      response.body() = "GET or HEAD only\n";
    } else if (path != "/healthz" && path != "/metrics") {
      response.result(http::status::not_found);
      response.set(http::field::content_type, "text/plain; charset=utf-8");
      response.body() = "/healthz or /metrics\n";
    } else {
      Page page = owner_.handler_(path);
      response.result(page.status);
      response.set(http::field::content_type, page.contentType);
      response.body() = std::move(page.body);
    }
    response.set(http::field::cache_control, "no-store");
    response.prepare_payload();
    // Cleared only after prepare_payload has set Content-Length, so HEAD reports the size GET
    // would send: 21 for the not-found text.
    if (head) response.body().clear();
    stream_.expires_after(kTimeout);
    http::async_write(stream_, response, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec || !self->response_->keep_alive()) return self->Close();
      self->Read();
    });
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  CMetricsListener& owner_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::string_body>> response_;
};

CMetricsListener::CMetricsListener(Handler handler, LevelReport report)
    : handler_(std::move(handler)), report_(std::move(report)), acceptor_(io_) {}

CMetricsListener::~CMetricsListener() { Stop(); }

bool CMetricsListener::Open(const asio::ip::tcp::endpoint& endpoint, std::string& error) {
  return OpenListeningSocket(acceptor_, endpoint, "--metrics-listen: ", error);
}

asio::ip::tcp::endpoint CMetricsListener::LocalEndpoint() const {
  boost::system::error_code ec;
  return acceptor_.local_endpoint(ec);
}

void CMetricsListener::Start() {
  // Queued before the thread starts, because run() returns at once when it has no work.
  Accept();
  thread_ = std::thread([this] {
    // An exception leaves run() without stopping io_, so it can be entered again and the other
    // connections go on.
    for (;;) {
      try {
        io_.run();
        return;
      } catch (const std::exception& e) {
        if (report_) report_(LogLevel::kError, std::string("the metrics listener's handler failed: ") + e.what());
      }
    }
  });
}

void CMetricsListener::Accept() {
  acceptor_.async_accept([this](boost::system::error_code ec, asio::ip::tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
    if (!ec) {
      // Past the limit a connection is closed unanswered: the operator's
      // scraper retries, and nobody can hold this listener's memory.
      if (sessions_.fetch_add(1, std::memory_order_relaxed) >= kMaxConnections) {
        sessions_.fetch_sub(1, std::memory_order_relaxed);
        boost::system::error_code ignored;
        socket.close(ignored);
      } else {
        std::make_shared<Session>(std::move(socket), *this)->Read();
      }
    }
    Accept();
  });
}

// Does nothing when the thread never started or was already joined. It must not be called from the
// handler, as the thread would then join itself.
void CMetricsListener::Stop() {
  if (!thread_.joinable()) return;
  asio::post(io_, [this] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    io_.stop();
  });
  thread_.join();
}
