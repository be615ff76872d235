// The open transceivers of the extension, each under a handle that names it
// to the client that opened it, and the bookkeeping that bounds them: who
// opened each one (its opener), how many each opener holds and how much
// memory, and how long each has gone unused. Handles are random, never 0 and
// never equal to a live handle. The table calls no transceiver: it holds one
// use of each one's slot (TransceiverSlot.h), hands uses out to the
// exchanges, and what it gives up goes to a CReleaseList, which ends those
// uses when the caller is done. Thread-safe: every operation takes the
// table's own short lock, and no transceiver is released under it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Server/ExchangeMessage.h"
#include "Server/ItemTransceiver.h"
#include "Server/KOBSrv/ServerStatistics.h"
#include "service/TransceiverLimits.h"
#include "service/TransceiverSlot.h"

// Who a request comes from: an authenticated user, or for anonymous use the
// client's address. `key` tells them apart ("user:NAME", "addr:ADDRESS").
struct Opener {
  std::string_view key;
  bool authenticated = false;
};

// Transceivers the table gave up, their table's use ended when the list goes
// (which releases each one no exchange still uses). Holds at most kCapacity;
// the table stops expiring when it is full. Owned by one thread.
class CReleaseList {
 public:
  static constexpr std::size_t kCapacity = 64;

  CReleaseList() = default;
  ~CReleaseList();
  CReleaseList(const CReleaseList&) = delete;
  CReleaseList& operator=(const CReleaseList&) = delete;

  bool Full() const { return count_ == kCapacity; }
  std::size_t size() const { return count_; }
  // Takes over the table's use; the list must not be full.
  void Add(CTransceiverUse use) { items_[count_++] = std::move(use); }

 private:
  CTransceiverUse items_[kCapacity];
  std::size_t count_ = 0;
};

class CTransceiverTable {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = Clock::time_point (*)();

  // Every kSweepEvery-th Tick gives up to kSweepBatch expired transceivers.
  static constexpr unsigned kSweepEvery = 16;
  static constexpr std::size_t kSweepBatch = 16;

  // `now` tells the time for idle expiry (tests pass a clock they move).
  explicit CTransceiverTable(const TransceiverLimits& limits, Now now = &Clock::now);
  // Entries still open are dropped without a call (their libraries are
  // gone), also those an exchange still uses.
  ~CTransceiverTable();
  CTransceiverTable(const CTransceiverTable&) = delete;
  CTransceiverTable& operator=(const CTransceiverTable&) = delete;

  // Whether `opener` may open one more: S_OK; SRV_E_CLIENT_QUOTA when the
  // opener holds its quota; E_OUTOFMEMORY when the table is full. Expired
  // transceivers are given up on the way to make room.
  HRESULT CheckRoom(const Opener& opener, CReleaseList* released);
  // Enters `transceiver` (the table keeps the caller's reference, in a slot
  // of its own) for `opener`, holding `heldBytes` of memory, under a new
  // *handle. `serial` and `plugin` are the slot's (TransceiverSlot.h).
  // Failures: SRV_E_CLIENT_QUOTA (the opener's quota), E_OUTOFMEMORY (the
  // table's own limits, no memory, no random handle); the table is then as
  // before and the caller keeps its reference.
  HRESULT Add(IItemTransceiver* transceiver, const Opener& opener, std::uint64_t heldBytes, TransceiverHandle* handle,
              CReleaseList* released, CRITICAL_SECTION* serial = nullptr, int plugin = -1);
  // A use of the transceiver open under `handle` for `openerKey`, its idle
  // time started again; empty when there is none for that opener (0 is never
  // open). One found expired is given up instead.
  CTransceiverUse Find(TransceiverHandle handle, std::string_view openerKey, CReleaseList* released);
  // Removes the transceiver open under `handle` for `openerKey` and gives
  // the table's use of it to the caller (empty when there is none); expired
  // ones count as gone. Exchanges that still use it keep it until they end.
  CTransceiverUse Remove(TransceiverHandle handle, std::string_view openerKey, CReleaseList* released);
  // Called once per exchange: now and then gives up what has expired, a few
  // at a time, so that no exchange pays for many.
  void Tick(CReleaseList* released);

  // The figures for the host, all read at one moment.
  struct Census {
    std::size_t open = 0;
    std::uint64_t heldBytes = 0;
    std::uint64_t byPlugin[kStatisticsPlugins] = {};
    std::uint64_t other = 0;  // of neither plug-in
  };
  Census Count() const;

  std::size_t size() const;
  std::size_t capacity() const { return limits_.total; }
  std::uint64_t heldBytes() const;
  const TransceiverLimits& limits() const { return limits_; }

 private:
  struct Usage {
    std::size_t open = 0;
    std::uint64_t heldBytes = 0;
  };
  // Finds an opener by its key without making a string.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  using Openers = std::unordered_map<std::string, Usage, KeyHash, std::equal_to<>>;
  // Entries are linked from the longest unused to the latest used.
  struct Entry {
    TransceiverHandle handle = 0;
    CTransceiverSlot* slot = nullptr;  // the table's use
    Openers::value_type* opener = nullptr;
    std::uint64_t heldBytes = 0;
    Clock::time_point lastUse;
    Entry* older = nullptr;
    Entry* newer = nullptr;
  };

  std::size_t QuotaOf(const Opener& opener) const;
  bool Expired(const Entry& entry, Clock::time_point now) const;
  // Gives up the longest unused entry if it has expired and `released` has
  // room; false when it did not.
  bool ReleaseOldestExpired(Clock::time_point now, CReleaseList* released);
  // The part of CheckRoom that runs under the lock.
  HRESULT CheckRoomLocked(const Opener& opener, Clock::time_point now, CReleaseList* released);
  // Unlinks and erases the entry and marks its slot closed; the table's use
  // goes to the caller.
  CTransceiverUse Erase(std::unordered_map<TransceiverHandle, Entry>::iterator found);
  void Link(Entry* entry);
  void Unlink(Entry* entry);
  std::uint64_t& PluginCount(int plugin);

  const TransceiverLimits limits_;
  const Now now_;
  mutable std::mutex lock_;
  // Everything below is guarded by lock_.
  std::unordered_map<TransceiverHandle, Entry> open_;
  Openers openers_;
  std::uint64_t heldBytes_ = 0;
  std::uint64_t byPlugin_[kStatisticsPlugins] = {};
  std::uint64_t otherPlugins_ = 0;
  Entry* oldest_ = nullptr;
  Entry* newest_ = nullptr;
  // Counted outside the lock, so that the exchanges between sweeps take none.
  std::atomic<unsigned> ticks_{0};
};
