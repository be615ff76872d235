// Reads an open item whole with several reads in flight: one lane per
// connection (the client's own, then forks of it), each lane a thread with one
// read outstanding, so that the server always holds the next request while a
// reply travels. The bytes reach the sink in order, on the caller's thread.
//
// Reads ask for kMaxReadLength. A reply shorter than asked (a server with a
// smaller cap) is not the end: the rest of its range is asked again first,
// and later reads ask no more than that reply held. An empty reply before the
// item's size is the end of an item that shrank (CLIENT_E_ITEM_CHANGED). A
// lane whose connection the server refuses leaves its reads to the others.
// Pieces that come early wait in memory, at most kWindowPerLane reads' worth
// per lane ahead of what the sink has taken.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/ExchangeClient.h"

// Connections kobsrv-client's get uses: enough to keep a loopback link busy
// without holding many of a server's connections.
inline constexpr unsigned kDefaultTransferConnections = 4;

class CParallelFetch {
 public:
  // Takes the bytes in order; false: the output took no more.
  using Sink = std::function<bool(std::string_view)>;
  // Told the bytes handed to the sink so far, after each piece.
  using Progress = std::function<void(std::uint64_t)>;

  static constexpr unsigned kWindowPerLane = 2;

  // `client` is the first lane: the caller leaves it alone until Run returns.
  // At most client.TransferConnections() lanes are used, fewer for items of
  // few reads.
  explicit CParallelFetch(CExchangeClient& client) : client_(client) {}
  ~CParallelFetch() { Stop(); }
  CParallelFetch(const CParallelFetch&) = delete;
  CParallelFetch& operator=(const CParallelFetch&) = delete;

  // Reads bytes [0, size) of `handle`. S_OK once the sink took them all;
  // else the first failure, with client.LastError() saying more. An
  // interrupt the client is told of ends it with CLIENT_E_INTERRUPTED.
  HRESULT Run(TransceiverHandle handle, std::uint64_t size, const Sink& sink, const Progress& progress);

  // Connections used by the last Run, the client's own included.
  unsigned Lanes() const { return static_cast<unsigned>(lanes_.size()); }

 private:
  struct Range {
    std::uint64_t offset;
    std::uint32_t length;
  };
  struct Lane {
    CExchangeClient* client;                  // lane 0: the caller's
    std::unique_ptr<CExchangeClient> forked;  // the others' own
    std::thread thread;
  };

  void Serve(Lane* lane);
  // Under the lock: the next range a lane should ask for, if any now.
  bool TakeRange(Range* range);
  // Under the lock: a lane's read came back with `data`.
  void Store(const Range& range, std::string data);
  // Under the lock: ends every lane with `result` unless one ended already.
  void FailLocked(HRESULT result, std::string what);
  void Stop();

  CExchangeClient& client_;
  TransceiverHandle handle_ = 0;
  std::uint64_t size_ = 0;
  std::vector<Lane> lanes_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t nextOffset_ = 0;                 // first byte never asked for
  std::uint64_t delivered_ = 0;                  // bytes handed to the sink
  std::uint32_t readLength_ = 0;                 // what each new read asks for
  std::uint64_t window_ = 0;                     // how far past delivered_ reads may ask
  std::deque<Range> retries_;                    // the rest of short replies, asked first
  std::map<std::uint64_t, std::string> pieces_;  // by offset, not yet delivered
  unsigned inFlight_ = 0;                        // ranges taken by lanes, not yet stored
  unsigned alive_ = 0;                           // lanes that have not given up their connection
  bool stopping_ = false;
  bool failed_ = false;
  HRESULT failure_ = S_OK;
  std::string failureText_;
};
