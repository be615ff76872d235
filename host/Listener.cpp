/*
 * Runs an accept loop on one strand: a successful accept reaches OnAccept, which serves or refuses
 * the socket and then accepts again, while a failed one goes round through the timer in Pause. The
 * loop, the timer and the report state belong to that strand; the connection map is shared with
 * other threads under lock_. A connection enters the map in Serve and leaves it in Released, and a
 * stop is complete when the map is empty. Open must succeed before Start, or the loop ends at
 * once.
 */
#include "host/Listener.h"

#include <cerrno>
#include <exception>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>

#include "host/HostOptions.h"

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// What a connection past the limit is told, when it can be in one write.
constexpr std::string_view kBusy =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nRetry-After: 1\r\nConnection: close\r\n\r\n";

// Failures that pass once descriptors or memory come back: wait before the next try.
bool WantsPause(const boost::system::error_code& ec) {
  // The numbers below are errno values only in the system category; in another one the same number
  // means something else.
  if (ec.category() != boost::system::system_category()) return false;
  int code = ec.value();
  return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

}  // namespace

CListener::CListener(asio::io_context& io, const ConnectionContext& context, LaneChooser chooseLane, Report report)
    : io_(io),
      chooseLane_(std::move(chooseLane)),
      report_(std::move(report)),
      context_(context),
      strand_(asio::make_strand(io)),
      acceptor_(strand_),
      retry_(strand_) {}

CListener::~CListener() = default;

bool OpenListeningSocket(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp::endpoint& endpoint, const char* prefix,
                         std::string& error) {
  boost::system::error_code ec;
  // Captures ec by reference, so the message carries the error of the step that has just failed.
  auto fail = [&](const char* what) {
    error = std::string(prefix) + "cannot " + what + " " + endpoint.address().to_string() + ":" +
            std::to_string(endpoint.port()) + ": " + ec.message();
    return false;
  };
  if (acceptor.open(endpoint.protocol(), ec)) return fail("open a socket for");
  // Must come before bind to have effect; it lets a restarted host bind while old connections of
  // the port linger in TIME_WAIT.
  if (acceptor.set_option(asio::socket_base::reuse_address(true), ec)) return fail("set up");
  if (acceptor.bind(endpoint, ec)) return fail("listen on");
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec)) return fail("listen on");
  return true;
}

bool CListener::Open(const asio::ip::tcp::endpoint& endpoint, std::string& error) {
  return OpenListeningSocket(acceptor_, endpoint, "", error);
}

// Tells the port the system picked when Open was given port 0; on failure the result is a default
// endpoint.
asio::ip::tcp::endpoint CListener::LocalEndpoint() const {
  boost::system::error_code ec;
  return acceptor_.local_endpoint(ec);
}

void CListener::Start() {
  accepting_ = true;
  asio::post(strand_, [this] { Accept(); });
}

void CListener::Accept() {
  if (!acceptor_.is_open()) return;
  try {
    // Each connection gets a strand of its own.
    asio::io_context& lane = chooseLane_ ? chooseLane_() : io_;
    // The socket is bound to its own strand on the lane, but the handler runs on the acceptor's
    // strand_, so OnAccept never overlaps Stop's work.
    acceptor_.async_accept(asio::make_strand(lane),
                           [this](boost::system::error_code ec, CConnectionStream::ClientSocket socket) {
                             OnAccept(ec, std::move(socket));
                           });
  } catch (const std::exception&) {
    // The peer socket's service could not be made (no memory, say): try again later.
    Pause(boost::system::error_code(ENOMEM, boost::system::system_category()));
  }
}

void CListener::OnAccept(boost::system::error_code ec, CConnectionStream::ClientSocket socket) {
  // A socket accepted just before Stop closed the acceptor is dropped here, and its destructor
  // closes it.
  if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
  if (ec) return Pause(ec);
  pause_ = kFirstPause;
  accepting_.store(true, std::memory_order_relaxed);
  Serve(std::move(socket));
  Accept();
}

void CListener::Serve(CConnectionStream::ClientSocket socket) {
  boost::system::error_code ignored;
  // Checked before the limit, so that a peer that is not served cannot push out an idle
  // connection.
  if (!PeerAllowed(socket)) {
    refusedAddress_.fetch_add(1, std::memory_order_relaxed);
    socket.close(ignored);
    return;
  }
  std::size_t open = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    open = connections_.size();
  }
  unsigned limit = context_.options.maxConnections;
  // MakeRoom takes lock_ itself, so the count was read in a block of its own. The count is not
  // read again after an eviction: with a limit of 100 and 100 open, the new connection may briefly
  // be the 101st.
  if (limit && open >= limit && !MakeRoom()) {
    Refuse(socket);
    return;
  }
  try {
    auto connection = std::make_shared<CConnection>(std::move(socket), context_, static_cast<IConnectionOwner&>(*this));
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Entered before Start: a connection that ended at once could otherwise call Released first
      // and leave an entry that nobody removes. The weak pointer keeps the map from prolonging its
      // life.
      connections_.emplace(connection.get(), connection);
    }
    accepted_.fetch_add(1, std::memory_order_relaxed);
    connection->Start();
  } catch (const std::exception& e) {
    Tell(LogLevel::kError, lastFailure_, missedFailures_, std::string("cannot serve a connection: ") + e.what());
  }
}

void CListener::Pause(boost::system::error_code ec) {
  auto pause = std::chrono::milliseconds(0);
  if (WantsPause(ec)) {
    accepting_.store(false, std::memory_order_relaxed);
    acceptFailures_.fetch_add(1, std::memory_order_relaxed);
    pause = pause_;
    // Repeated shortages wait 10, 20, 40 and so on to 640 ms, then 1000 ms each time; a successful
    // accept goes back to 10.
    pause_ = std::min(pause_ * 2, kLongestPause);
    Tell(LogLevel::kError, lastFailure_, missedFailures_, "cannot accept connections: " + ec.message() + "; retrying");
  }
  // Anything else (a client that left before the accept) is retried at once.
  retry_.expires_after(pause);
  // Stop's cancel arrives as an error and ends the loop; if the timer had already fired, Accept
  // finds the acceptor closed.
  retry_.async_wait([this](boost::system::error_code ec) {
    if (!ec) Accept();
  });
}

bool CListener::MakeRoom() {
  std::shared_ptr<CConnection> oldest;
  std::int64_t oldestSince = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& [raw, weak] : connections_) {
      std::int64_t since = raw->IdleSince();
      // Zero means that the connection is not waiting and cannot be evicted. Of the values 0, 500
      // and 300, the one with 300 is chosen.
      if (since == 0 || (oldest && since >= oldestSince)) continue;
      if (auto c = weak.lock()) {
        oldest = std::move(c);
        oldestSince = since;
      }
    }
  }
  if (!oldest) return false;
  evicted_.fetch_add(1, std::memory_order_relaxed);
  // Called without lock_, which Released also takes and which is not recursive.
  oldest->Evict();
  return true;
}

void CListener::Refuse(CConnectionStream::ClientSocket& socket) {
  refusedAtLimit_.fetch_add(1, std::memory_order_relaxed);
  boost::system::error_code ignored;
  // A TLS client expects a handshake and could not read a plain reply, so it gets the close alone.
  if (!context_.tls) {
    // One try that never waits: a client that does not take it gets the close alone.
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(kBusy.data(), kBusy.size()), ignored);
  }
  socket.close(ignored);
  Tell(LogLevel::kWarning, lastRefusal_, missedRefusals_,
       "refusing connections: " + std::to_string(context_.options.maxConnections) + " are open (--max-connections)");
}

void CListener::Tell(LogLevel level, Clock::time_point& last, unsigned& missed, const std::string& line) {
  auto now = Clock::now();
  // A report at 0 s holds back failures at 3 s and 6 s; one at 10 s is told with "(2 more since
  // the last report)". Held failures are told only when a later one gets through.
  if (last != Clock::time_point{} && now - last < kReportInterval) {
    ++missed;
    return;
  }
  if (report_) report_(level, missed ? line + " (" + std::to_string(missed) + " more since the last report)" : line);
  last = now;
  missed = 0;
}

bool CListener::PeerAllowed(const CConnectionStream::ClientSocket& socket) const {
  // Without credentials to ask for, only this machine's clients are served
  // unless anonymous clients are allowed.
  if (context_.login || context_.options.allowAnonymous) return true;
  boost::system::error_code ec;
  auto peer = socket.remote_endpoint(ec);
  // A peer whose address cannot be read, perhaps because it has already left, is refused too.
  if (ec) return false;
  auto address = peer.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return address.is_loopback();
}

void CListener::Stop(std::function<void()> drained) {
  accepting_ = false;
  asio::post(strand_, [this, drained = std::move(drained)]() mutable {
    boost::system::error_code ec;
    acceptor_.close(ec);
    // A pause still waiting would keep the io_context in work until it ran out.
    retry_.cancel();
    std::vector<std::shared_ptr<CConnection>> live;
    bool none = false;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // Set under the same lock as the look at the map, so that either this call or the last
      // Released runs `drained`, and neither misses the other.
      stopped_ = true;
      none = connections_.empty();
      if (!none) drained_ = std::move(drained);
      for (auto& [raw, weak] : connections_)
        if (auto c = weak.lock()) live.push_back(std::move(c));
    }
    // The map decides, not `live`: an entry whose connection has expired still has its Released to
    // come.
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
  // The strong pointers keep the connections alive here, while Released may already be erasing
  // them from the map.
  for (auto& c : live) c->Abort();
}

CListener::Figures CListener::Count() const {
  // The figures are read one after another, so they need not describe the same instant.
  Figures figures;
  {
    std::lock_guard<std::mutex> guard(lock_);
    figures.open = connections_.size();
  }
  figures.accepted = accepted_.load(std::memory_order_relaxed);
  figures.refusedAtLimit = refusedAtLimit_.load(std::memory_order_relaxed);
  figures.refusedAddress = refusedAddress_.load(std::memory_order_relaxed);
  figures.evicted = evicted_.load(std::memory_order_relaxed);
  figures.acceptFailures = acceptFailures_.load(std::memory_order_relaxed);
  return figures;
}

void CListener::Released(CConnection* connection) {
  std::function<void()> drained;
  {
    std::lock_guard<std::mutex> guard(lock_);
    connections_.erase(connection);
    if (stopped_ && connections_.empty()) {
      // Moved out and run after the lock is dropped, so the callback runs once and may call back
      // into the listener.
      drained = std::move(drained_);
      drained_ = nullptr;
    }
  }
  if (drained) drained();
}
