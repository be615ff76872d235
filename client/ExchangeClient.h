// A client of the item protocol over one persistent HTTP connection: each
// exchange is a POST of one framed request to the module's path with the
// query "ReceiveData"; the response body is the reply. Every request is built
// by BuildRequest, so none is refused or changed by the module's request
// driver. Over https the server's certificate is verified against the
// authorities given or the system's, and its name against the URL's host.
// Not thread-safe: one client per thread at a time.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "client/ServerUrl.h"
#include "protocol/ItemProtocol.h"

struct OpenedItem {
  TransceiverHandle handle = 0;
  std::uint32_t version = 0;  // the serving plug-in's
  ItemStat stat;
};

struct HttpReply {
  unsigned status = 0;
  std::string retryAfter;  // the Retry-After field, when there is one
  std::string body;
};

// The bodies the client sends, one builder per request kind.
std::string BuildOpenRequest(std::string_view name);
std::string BuildStatRequest(TransceiverHandle handle);
std::string BuildReadRequest(TransceiverHandle handle, std::uint64_t offset, std::uint32_t length);
std::string BuildEchoRequest(TransceiverHandle handle, std::string_view payload);
std::string BuildCloseRequest(TransceiverHandle handle);

// How the client checks the server and proves who it is.
struct ClientSecurity {
  std::string caFile;    // https: PEM file of the authorities to trust; empty: the system's
  std::string user;      // empty: no credentials are sent
  std::string password;  // sent with `user` as HTTP Basic credentials
};

class CExchangeClient {
 public:
  explicit CExchangeClient(ServerUrl url, ClientSecurity security = {},
                           std::chrono::seconds timeout = std::chrono::seconds(30));
  ~CExchangeClient();
  CExchangeClient(const CExchangeClient&) = delete;
  CExchangeClient& operator=(const CExchangeClient&) = delete;

  // Each returns S_OK or the failure: the reply's result, or CLIENT_E_* for
  // what went wrong on the way, with LastError() saying more.
  HRESULT Open(std::string_view name, OpenedItem* item);
  HRESULT Stat(TransceiverHandle handle, ItemStat* stat);
  // Up to `length` bytes at `offset` (at most kMaxReadLength per reply).
  HRESULT Read(TransceiverHandle handle, std::uint64_t offset, std::uint32_t length, std::string* data);
  HRESULT Echo(TransceiverHandle handle, std::string_view payload, std::string* echoed);
  // The module answers a close with nothing; S_OK once the server took it.
  HRESULT Close(TransceiverHandle handle);
  // Sends a prepared body as it stands and gives back status and body.
  HRESULT SendRaw(std::string_view body, HttpReply* reply);

  // `requested` (null: never) is asked while an exchange waits for the
  // server; once it says yes, reads and other exchanges end at once with
  // CLIENT_E_INTERRUPTED. Opens and closes still go through, so that what
  // was opened is closed again.
  void SetInterrupt(bool (*requested)());
  bool InterruptRequested() const { return interrupt_ != nullptr && interrupt_(); }

  const std::string& LastError() const { return lastError_; }
  // The HTTP status of the last exchange; 0 when none came back.
  unsigned LastStatus() const { return lastStatus_; }
  // For work done on this client's behalf by another (a lane of a parallel
  // read): its failure becomes this client's, so the caller reports it.
  void TakeError(std::string what) { lastError_ = std::move(what); }
  // Connections made so far: 1 while the server keeps the connection.
  unsigned ConnectionCount() const;

  // A new client to the same server, with the same credentials, timeout and
  // interrupt, on a connection of its own (made at its first exchange).
  std::unique_ptr<CExchangeClient> Fork() const;
  // How many connections a whole-item read may use at once (CParallelFetch),
  // this client's own included. 1, the default, keeps to this one.
  void SetTransferConnections(unsigned connections) { transferConnections_ = connections < 1 ? 1 : connections; }
  unsigned TransferConnections() const { return transferConnections_; }

 private:
  class CConnection;

  // POSTs `body`, expects status 200; `reply` gets the body (may be empty).
  // An interruptible one ends early when the interrupt is requested.
  HRESULT Post(std::string_view body, HttpReply* reply, bool interruptible = true);
  // One reply message of `kind` whose result is S_OK, else the failure.
  HRESULT ExchangeMessage(const std::string& body, std::uint32_t kind, std::string* reply, bool interruptible = true);

  // "the server answered with status N", told more plainly for 401 and 429.
  std::string StatusError(unsigned status, const std::string& retryAfter) const;

  ServerUrl url_;
  ClientSecurity security_;
  std::chrono::seconds timeout_;
  unsigned transferConnections_ = 1;
  std::unique_ptr<CConnection> connection_;
  bool (*interrupt_)() = nullptr;
  std::string lastError_;
  unsigned lastStatus_ = 0;
};
