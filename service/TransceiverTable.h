// The open transceivers of the extension, each under a handle that names it to
// one client. Handles are random, never 0 and never equal to a live handle, so
// that no client can guess another's. Used only under the exchange lock.
#pragma once

#include <cstddef>
#include <unordered_map>

#include "Server/ExchangeMessage.h"
#include "Server/ItemTransceiver.h"

class CTransceiverTable {
 public:
  // At most `capacity` transceivers are open at once.
  explicit CTransceiverTable(std::size_t capacity);
  CTransceiverTable(const CTransceiverTable&) = delete;
  CTransceiverTable& operator=(const CTransceiverTable&) = delete;

  // Enters a transceiver (the table keeps the caller's reference) and returns
  // its new handle; 0 when the table is full or no random handle can be had.
  TransceiverHandle Add(IItemTransceiver* transceiver);
  // The transceiver open under `handle`, or null (0 is never open).
  IItemTransceiver* Find(TransceiverHandle handle) const;
  // Removes and returns the transceiver under `handle` (its reference passes
  // to the caller), or null.
  IItemTransceiver* Remove(TransceiverHandle handle);

  std::size_t size() const { return open_.size(); }
  std::size_t capacity() const { return capacity_; }

  // The cap from KOBSRV_MAX_TRANSCEIVERS, else kDefaultCapacity.
  static std::size_t ConfiguredCapacity();
  static constexpr std::size_t kDefaultCapacity = 100000;

 private:
  std::size_t capacity_;
  std::unordered_map<TransceiverHandle, IItemTransceiver*> open_;
};
