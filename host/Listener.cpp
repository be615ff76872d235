#include "host/Listener.h"

#include <chrono>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>

#include "host/HostOptions.h"

namespace asio = boost::asio;

namespace {

// After a failed accept (no descriptors left, say) the next one waits this long.
constexpr std::chrono::milliseconds kAcceptRetry{50};

}  // namespace

CListener::CListener(asio::io_context& io, const ConnectionContext& context, LaneChooser chooseLane)
    : io_(io),
      chooseLane_(std::move(chooseLane)),
      context_(context), strand_(asio::make_strand(io)), acceptor_(strand_), retry_(strand_) {}

CListener::~CListener() = default;

bool CListener::Open(const asio::ip::tcp::endpoint& endpoint, std::string& error) {
  boost::system::error_code ec;
  auto fail = [&](const char* what) {
    error = std::string("cannot ") + what + " " + endpoint.address().to_string() + ":" +
            std::to_string(endpoint.port()) + ": " + ec.message();
    return false;
  };
  if (acceptor_.open(endpoint.protocol(), ec)) return fail("open a socket for");
  if (acceptor_.set_option(asio::socket_base::reuse_address(true), ec)) return fail("set up");
  if (acceptor_.bind(endpoint, ec)) return fail("listen on");
  if (acceptor_.listen(asio::socket_base::max_listen_connections, ec)) return fail("listen on");
  return true;
}

asio::ip::tcp::endpoint CListener::LocalEndpoint() const {
  boost::system::error_code ec;
  return acceptor_.local_endpoint(ec);
}

void CListener::Start() {
  asio::post(strand_, [this] { Accept(); });
}

void CListener::Accept() {
  // Each connection gets a strand of its own.
  asio::io_context& lane = chooseLane_ ? chooseLane_() : io_;
  acceptor_.async_accept(asio::make_strand(lane), [this](boost::system::error_code ec, asio::ip::tcp::socket socket) {
    OnAccept(ec, std::move(socket));
  });
}

void CListener::OnAccept(boost::system::error_code ec, asio::ip::tcp::socket socket) {
  if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
  if (ec) {
    retry_.expires_after(kAcceptRetry);
    retry_.async_wait([this](boost::system::error_code ec) {
      if (!ec && acceptor_.is_open()) Accept();
    });
    return;
  }
  if (!PeerAllowed(socket)) {
    boost::system::error_code ignored;
    socket.close(ignored);
    return Accept();
  }
  auto connection = std::make_shared<CConnection>(std::move(socket), context_,
                                                  static_cast<IConnectionOwner&>(*this));
  {
    std::lock_guard<std::mutex> guard(lock_);
    connections_.emplace(connection.get(), connection);
  }
  connection->Start();
  Accept();
}

bool CListener::PeerAllowed(const asio::ip::tcp::socket& socket) const {
  // Without credentials to ask for, only this machine's clients are served
  // unless anonymous clients are allowed.
  if (context_.login || context_.options.allowAnonymous) return true;
  boost::system::error_code ec;
  auto peer = socket.remote_endpoint(ec);
  if (ec) return false;
  auto address = peer.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return address.is_loopback();
}

void CListener::Stop(std::function<void()> drained) {
  asio::post(strand_, [this, drained = std::move(drained)]() mutable {
    boost::system::error_code ec;
    acceptor_.close(ec);
    retry_.cancel();
    std::vector<std::shared_ptr<CConnection>> live;
    bool none = false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopped_ = true;
      none = connections_.empty();
      if (!none) drained_ = std::move(drained);
      for (auto& [raw, weak] : connections_)
        if (auto c = weak.lock()) live.push_back(std::move(c));
    }
    if (none) return drained();
    for (auto& c : live) c->Stop();
  });
}

void CListener::AbortAll() {
  std::vector<std::shared_ptr<CConnection>> live;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& [raw, weak] : connections_)
      if (auto c = weak.lock()) live.push_back(std::move(c));
  }
  for (auto& c : live) c->Abort();
}

void CListener::Released(CConnection* connection) {
  std::function<void()> drained;
  {
    std::lock_guard<std::mutex> guard(lock_);
    connections_.erase(connection);
    if (stopped_ && connections_.empty()) {
      drained = std::move(drained_);
      drained_ = nullptr;
    }
  }
  if (drained) drained();
}
