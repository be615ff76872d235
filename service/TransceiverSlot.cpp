/*
 * Ends uses of a shared transceiver and picks the lock that keeps its calls apart. Whichever
 * thread drops the last use releases the transceiver and deletes the slot.
 */
#include "service/TransceiverSlot.h"

#include <utility>

CTransceiverSlot::CTransceiverSlot(IItemTransceiver* transceiver, CRITICAL_SECTION* serial, int plugin)
    : transceiver_(transceiver), serial_(serial), plugin_(plugin) {}

void CTransceiverSlot::Unuse() {
  // Release order: whatever the other users did in the transceiver happens
  // before its Release here.
  if (uses_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // Tested before serial_ is touched, since an abandoned slot may outlive that lock.
  if (!abandoned_.load(std::memory_order_acquire)) {
    if (serial_ != nullptr) {
      CCriticalSectionGuard guard(serial_);
      transceiver_->Release();
    } else {
      transceiver_->Release();
    }
  }
  delete this;
}

void CTransceiverSlot::LockCalls() {
  if (serial_ != nullptr) {
    EnterCriticalSection(serial_);
  } else {
    calls_.lock();
  }
}

void CTransceiverSlot::UnlockCalls() {
  if (serial_ != nullptr) {
    LeaveCriticalSection(serial_);
  } else {
    calls_.unlock();
  }
}

CTransceiverUse& CTransceiverUse::operator=(CTransceiverUse&& other) noexcept {
  if (this != &other) {
    Reset();
    slot_ = std::exchange(other.slot_, nullptr);
  }
  return *this;
}

void CTransceiverUse::Reset() {
  // slot_ is cleared before Unuse, which may delete the slot, so a second Reset finds nothing to
  // end.
  if (slot_ != nullptr) std::exchange(slot_, nullptr)->Unuse();
}
