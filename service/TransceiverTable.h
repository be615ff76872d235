// The open transceivers of the extension, each under a handle that names it
// to the client that opened it, and the bookkeeping that bounds them: who
// opened each one (its opener), how many each opener holds and how much
// memory, and how long each has gone unused. Handles are random, never 0 and
// never equal to a live handle. The table calls no transceiver: what it gives
// up it hands to a CReleaseList, which releases it when the caller is done,
// so the table can sit behind a short lock of its own. Not thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Server/ExchangeMessage.h"
#include "Server/ItemTransceiver.h"
#include "service/TransceiverLimits.h"

// Who a request comes from: an authenticated user, or for anonymous use the
// client's address. `key` tells them apart ("user:NAME", "addr:ADDRESS").
struct Opener {
  std::string_view key;
  bool authenticated = false;
};

// Transceivers the table gave up, released (once each) when the list goes.
// Holds at most kCapacity; the table stops expiring when it is full.
class CReleaseList {
 public:
  static constexpr std::size_t kCapacity = 64;

  CReleaseList() = default;
  ~CReleaseList();
  CReleaseList(const CReleaseList&) = delete;
  CReleaseList& operator=(const CReleaseList&) = delete;

  bool Full() const { return count_ == kCapacity; }
  std::size_t size() const { return count_; }
  // Takes over the table's reference; the list must not be full.
  void Add(IItemTransceiver* transceiver) { items_[count_++] = transceiver; }

 private:
  IItemTransceiver* items_[kCapacity] = {};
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
  // Entries still open are dropped without a call (their libraries are gone).
  ~CTransceiverTable() = default;
  CTransceiverTable(const CTransceiverTable&) = delete;
  CTransceiverTable& operator=(const CTransceiverTable&) = delete;

  // Whether `opener` may open one more: S_OK; SRV_E_CLIENT_QUOTA when the
  // opener holds its quota; E_OUTOFMEMORY when the table is full. Expired
  // transceivers are given up on the way to make room.
  HRESULT CheckRoom(const Opener& opener, CReleaseList* released);
  // Enters `transceiver` (the table keeps the caller's reference) for
  // `opener`, holding `heldBytes` of memory, under a new *handle. Failures:
  // SRV_E_CLIENT_QUOTA (the opener's quota), E_OUTOFMEMORY (the table's own
  // limits, no memory, no random handle); the table is then as before.
  HRESULT Add(IItemTransceiver* transceiver, const Opener& opener, std::uint64_t heldBytes, TransceiverHandle* handle,
              CReleaseList* released);
  // The transceiver open under `handle` for `openerKey`, its idle time
  // started again; null when there is none for that opener (0 is never open).
  // One found expired is given up instead.
  IItemTransceiver* Find(TransceiverHandle handle, std::string_view openerKey, CReleaseList* released);
  // Removes and returns the transceiver open under `handle` for `openerKey`
  // (its reference passes to the caller), or null; expired ones count as gone.
  IItemTransceiver* Remove(TransceiverHandle handle, std::string_view openerKey, CReleaseList* released);
  // Called once per exchange: now and then gives up what has expired, a few
  // at a time, so that no exchange pays for many.
  void Tick(CReleaseList* released);

  // Calls `visit` with each open transceiver, in no order; the table must
  // not change meanwhile.
  template <typename Visit>
  void ForEachTransceiver(Visit visit) const {
    for (const auto& [handle, entry] : open_) visit(entry.transceiver);
  }

  std::size_t size() const { return open_.size(); }
  std::size_t capacity() const { return limits_.total; }
  std::uint64_t heldBytes() const { return heldBytes_; }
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
    IItemTransceiver* transceiver = nullptr;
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
  // Unlinks and erases the entry; its transceiver goes to the caller.
  IItemTransceiver* Erase(std::unordered_map<TransceiverHandle, Entry>::iterator found);
  void Link(Entry* entry);
  void Unlink(Entry* entry);

  TransceiverLimits limits_;
  Now now_;
  std::unordered_map<TransceiverHandle, Entry> open_;
  Openers openers_;
  std::uint64_t heldBytes_ = 0;
  Entry* oldest_ = nullptr;
  Entry* newest_ = nullptr;
  unsigned ticks_ = 0;
};
