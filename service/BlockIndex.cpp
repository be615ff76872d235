/*
 * A hash table with open addressing, keyed by room address. Insert grows it before it is more than
 * half full, Probe walks from a key's home slot to the key or the first empty slot, and Erase
 * closes the gap it makes so that such walks stay unbroken. When growth fails, Disable drops the
 * whole table.
 */
#include "service/BlockIndex.h"

#include <new>

namespace {

std::uintptr_t KeyOf(const void* room) { return reinterpret_cast<std::uintptr_t>(room); }

}  // namespace

CBlockIndex::~CBlockIndex() { delete[] slots_; }

std::size_t CBlockIndex::Home(std::uintptr_t key) const {
  // Rooms lie at least a block apart; multiplying spreads their high bits.
  constexpr std::uint64_t kSpread = 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>((static_cast<std::uint64_t>(key) * kSpread) >> 32) & (capacity_ - 1);
}

// Ends only because empty slots remain, and needs a table: callers first check count_ or let
// Insert grow it.
std::size_t CBlockIndex::Probe(std::uintptr_t key) const {
  std::size_t slot = Home(key);
  while (slots_[slot].key != 0 && slots_[slot].key != key) slot = (slot + 1) & (capacity_ - 1);
  return slot;
}

bool CBlockIndex::Insert(const void* room, void* previous) {
  if (!usable_) return false;
  // At most half full, so that probes stay short.
  if ((count_ + 1) * 2 > capacity_ && !Grow()) {
    // An index lacking one block would report it as not in use, so none is kept.
    Disable();
    return false;
  }
  const std::size_t slot = Probe(KeyOf(room));
  slots_[slot] = Slot{KeyOf(room), previous};
  ++count_;
  return true;
}

bool CBlockIndex::Find(const void* room, void** previous) const {
  if (!usable_ || count_ == 0) return false;
  const std::size_t slot = Probe(KeyOf(room));
  if (slots_[slot].key == 0) return false;
  *previous = slots_[slot].previous;
  return true;
}

void CBlockIndex::SetPrevious(const void* room, void* previous) {
  if (!usable_ || count_ == 0) return;
  const std::size_t slot = Probe(KeyOf(room));
  if (slots_[slot].key != 0) slots_[slot].previous = previous;
}

void CBlockIndex::Erase(const void* room) {
  if (!usable_ || count_ == 0) return;
  std::size_t hole = Probe(KeyOf(room));
  if (slots_[hole].key == 0) return;
  --count_;
  // Linear probing without markers: later entries of the run move back into
  // the hole unless their home lies after it (cyclically).
  for (std::size_t next = (hole + 1) & (capacity_ - 1); slots_[next].key != 0; next = (next + 1) & (capacity_ - 1)) {
    const std::size_t home = Home(slots_[next].key);
    // With 64 slots, hole 62 and next 1, an entry with home 63 stays, but one with home 60 moves,
    // since its walk would stop at the hole.
    const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (stays) continue;
    slots_[hole] = slots_[next];
    hole = next;
  }
  slots_[hole] = Slot{0, nullptr};
}

bool CBlockIndex::Grow() {
  const std::size_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
  // The parentheses zero the slots, which marks them empty.
  Slot* slots = new (std::nothrow) Slot[capacity]();
  if (slots == nullptr) return false;
  Slot* old = slots_;
  const std::size_t oldCapacity = capacity_;
  slots_ = slots;
  capacity_ = capacity;
  for (std::size_t i = 0; i < oldCapacity; ++i) {
    // Homes depend on the capacity, so entries are placed anew, with Probe already using the new
    // table.
    if (old[i].key != 0) slots_[Probe(old[i].key)] = old[i];
  }
  delete[] old;
  return true;
}

void CBlockIndex::Disable() {
  delete[] slots_;
  slots_ = nullptr;
  capacity_ = 0;
  count_ = 0;
  usable_ = false;
}
