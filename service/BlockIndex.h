// CBlockIndex: where each block in use of a block pool sits in the pool's
// in-use list, found by the address of its room without walking the list.
// It maps a room address to the block before it in the list (null for the
// first). The list stays the pool's own record; the index only shortens the
// look-ups, and a pool whose index could not grow walks the list instead.
//
// Not thread-safe: the pool uses it under its lock.
#pragma once

#include <cstddef>
#include <cstdint>

class CBlockIndex {
 public:
  CBlockIndex() = default;
  ~CBlockIndex();
  CBlockIndex(const CBlockIndex&) = delete;
  CBlockIndex& operator=(const CBlockIndex&) = delete;

  // False once an insertion found no memory to grow: the index then holds
  // nothing and answers nothing, for good.
  bool usable() const { return usable_; }

  // Enters `room` (not yet present) with the block before it. False, and the
  // index no longer usable, when it cannot grow.
  bool Insert(const void* room, void* previous);
  // Whether `room` is present; its previous block into `*previous`.
  bool Find(const void* room, void** previous) const;
  // Changes the previous block of a present `room`.
  void SetPrevious(const void* room, void* previous);
  // Removes a present `room`.
  void Erase(const void* room);

  std::size_t size() const { return count_; }

 private:
  struct Slot {
    std::uintptr_t key;  // 0: empty
    void* previous;
  };
  static constexpr std::size_t kFirstCapacity = 64;

  std::size_t Home(std::uintptr_t key) const;
  // The slot holding `key`, or the empty slot where it would go.
  std::size_t Probe(std::uintptr_t key) const;
  bool Grow();
  void Disable();

  Slot* slots_ = nullptr;
  std::size_t capacity_ = 0;  // a power of two, or 0
  std::size_t count_ = 0;
  bool usable_ = true;
};
