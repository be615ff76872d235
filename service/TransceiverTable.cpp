#include "service/TransceiverTable.h"

#include <cstdlib>

#include "platform/Environment.h"
#include "platform/Random.h"

namespace {

// Attempts before giving up on finding an unused random handle; with the table
// at its cap a draw collides with well under one chance in 40,000.
constexpr int kHandleDraws = 16;

}  // namespace

CTransceiverTable::CTransceiverTable(std::size_t capacity) : capacity_(capacity) {}

TransceiverHandle CTransceiverTable::Add(IItemTransceiver* transceiver) {
  if (open_.size() >= capacity_) return 0;
  for (int draw = 0; draw < kHandleDraws; ++draw) {
    TransceiverHandle handle = 0;
    if (!FillRandom(&handle, sizeof handle)) return 0;
    if (handle == 0 || open_.count(handle) != 0) continue;
    open_.emplace(handle, transceiver);
    return handle;
  }
  return 0;
}

IItemTransceiver* CTransceiverTable::Find(TransceiverHandle handle) const {
  const auto found = open_.find(handle);
  return found == open_.end() ? nullptr : found->second;
}

IItemTransceiver* CTransceiverTable::Remove(TransceiverHandle handle) {
  const auto found = open_.find(handle);
  if (found == open_.end()) return nullptr;
  IItemTransceiver* transceiver = found->second;
  open_.erase(found);
  return transceiver;
}

std::size_t CTransceiverTable::ConfiguredCapacity() {
  char value[32];
  const DWORD length = GetEnvironmentVariableA("KOBSRV_MAX_TRANSCEIVERS", value, sizeof value);
  if (length == 0 || length >= sizeof value) return kDefaultCapacity;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(value, &end, 10);
  if (end == value || *end != '\0' || parsed == 0) return kDefaultCapacity;
  return static_cast<std::size_t>(parsed);
}
