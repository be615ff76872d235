// One open transceiver as the exchanges share it. The slot is counted: the
// handle table holds one use while the transceiver is open, and each
// exchange that found it holds one more, so that a close or an expiry racing
// a relay only ends the table's use and the transceiver is released once,
// when the last exchange is done with it. Calls into the transceiver are
// kept apart by its call lock: the module's exchange lock for a plug-in that
// is called one exchange at a time, else a lock of the slot's own.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Server/ItemTransceiver.h"
#include "platform/CriticalSection.h"

class CTransceiverSlot {
 public:
  // Takes over the caller's reference on `transceiver`, with one use for the
  // caller. `serial`: the lock every call of its plug-in takes (it must
  // outlive the slot unless the slot is abandoned), or null when the
  // transceiver is kept apart by a lock of its own. `plugin`: its plug-in's
  // index for the figures, -1 for neither.
  CTransceiverSlot(IItemTransceiver* transceiver, CRITICAL_SECTION* serial, int plugin);
  CTransceiverSlot(const CTransceiverSlot&) = delete;
  CTransceiverSlot& operator=(const CTransceiverSlot&) = delete;

  IItemTransceiver* transceiver() const { return transceiver_; }
  // Whether calls into it may run while other exchanges run.
  bool parallel() const { return serial_ == nullptr; }
  int plugin() const { return plugin_; }

  void Use() { uses_.fetch_add(1, std::memory_order_relaxed); }
  // Ends a use. The last releases the transceiver (under `serial` when set)
  // and deletes the slot; it must come with no lock of the table's held.
  void Unuse();

  // Taken around every call into the transceiver.
  void LockCalls();
  void UnlockCalls();

  // Set by the table when it gives the transceiver up (a close, an
  // expiry): an exchange that found it before then makes no more calls.
  void MarkClosed() { closed_.store(true, std::memory_order_release); }
  bool closed() const { return closed_.load(std::memory_order_acquire); }
  // The module is going and the transceiver's library with it: the last use
  // deletes the slot without a call, and without the serial lock.
  void Abandon() { abandoned_.store(true, std::memory_order_release); }

 private:
  ~CTransceiverSlot() = default;

  IItemTransceiver* const transceiver_;
  CRITICAL_SECTION* const serial_;
  const int plugin_;
  std::atomic<std::uint32_t> uses_{1};
  std::atomic<bool> closed_{false};
  std::atomic<bool> abandoned_{false};
  std::mutex calls_;
};

// One use of a slot, ended when this goes. Move-only.
class CTransceiverUse {
 public:
  CTransceiverUse() = default;
  // Takes over a use the caller holds.
  explicit CTransceiverUse(CTransceiverSlot* slot) : slot_(slot) {}
  ~CTransceiverUse() { Reset(); }
  CTransceiverUse(CTransceiverUse&& other) noexcept : slot_(other.slot_) { other.slot_ = nullptr; }
  CTransceiverUse& operator=(CTransceiverUse&& other) noexcept;
  CTransceiverUse(const CTransceiverUse&) = delete;
  CTransceiverUse& operator=(const CTransceiverUse&) = delete;

  explicit operator bool() const { return slot_ != nullptr; }
  CTransceiverSlot* slot() const { return slot_; }
  IItemTransceiver* get() const { return slot_ != nullptr ? slot_->transceiver() : nullptr; }
  void Reset();

 private:
  CTransceiverSlot* slot_ = nullptr;
};

// Holds a slot's call lock until Leave or the end of the guard's life.
class CTransceiverCall {
 public:
  explicit CTransceiverCall(CTransceiverSlot* slot) : slot_(slot) { slot_->LockCalls(); }
  ~CTransceiverCall() { Leave(); }
  void Leave() {
    if (slot_ != nullptr) slot_->UnlockCalls();
    slot_ = nullptr;
  }
  CTransceiverCall(const CTransceiverCall&) = delete;
  CTransceiverCall& operator=(const CTransceiverCall&) = delete;

 private:
  CTransceiverSlot* slot_;
};
