#include "service/BlockPoolMalloc.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <type_traits>

#include "platform/SystemMemory.h"

namespace {

// Blocks from this size on (a large read's reply) are mapped from the kernel:
// the C heap keeps what is freed in per-thread arenas, where blocks of a MiB
// given back on one thread and asked for on another add up over time.
constexpr std::size_t kMappedFrom = 256 * 1024;

// Before every block: how it was made, so that Release can undo it. Its size
// keeps the block aligned for any type.
struct Prefix {
  std::size_t bytes;  // the whole allocation, this prefix included
  std::size_t mapped;
};
static_assert(sizeof(Prefix) % alignof(std::max_align_t) == 0);

class CProcessHeap final : public ISystemHeap {
 public:
  void* Allocate(std::size_t size) override {
    if (size > SIZE_MAX - sizeof(Prefix)) return nullptr;
    const std::size_t bytes = size + sizeof(Prefix);
    const bool mapped = bytes >= kMappedFrom;
    void* raw = mapped ? MapPages(bytes) : std::malloc(bytes);
    if (raw == nullptr) return nullptr;
    auto* prefix = static_cast<Prefix*>(raw);
    prefix->bytes = bytes;
    prefix->mapped = mapped ? 1 : 0;
    return prefix + 1;
  }
  void Release(void* block) override {
    if (block == nullptr) return;
    Prefix* prefix = static_cast<Prefix*>(block) - 1;
    if (prefix->mapped != 0) {
      UnmapPages(prefix, prefix->bytes);
    } else {
      std::free(prefix);
    }
  }
};

// Constant-initialised and never destroyed, so pools made or destroyed by other
// static objects find it in place.
static_assert(std::is_trivially_destructible_v<CProcessHeap>);
constinit CProcessHeap processHeap;

// Pauses between looks grow up to this many; beyond kSpinLooks looks the
// waiter yields, beyond kYieldLooks it naps.
constexpr int kMaxPauses = 4;
constexpr int kSpinLooks = 4;
constexpr int kYieldLooks = kSpinLooks + 64;
constexpr auto kNap = std::chrono::microseconds(50);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

ISystemHeap& ProcessHeap() { return processHeap; }

void CPoolLock::EnterContended() {
  int pauses = 1;
  int looks = 0;
  do {
    // Read until free, so waiters share the line instead of pulling it away
    // from the holder with every attempt.
    while (held_.load(std::memory_order_relaxed)) {
      if (++looks < kSpinLooks) {
        for (int i = 0; i < pauses; ++i) CpuRelax();
        if (pauses < kMaxPauses) pauses *= 2;
      } else if (looks < kYieldLooks) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(kNap);
      }
    }
  } while (held_.exchange(true, std::memory_order_acquire));
}

CBlockPoolMalloc::CBlockPoolMalloc(ISystemHeap& heap) : heap_(heap) {}

CBlockPoolMalloc::~CBlockPoolMalloc() {
  GiveBack(freeList_);
  GiveBack(inUseList_);
}

ULONG CPoolReferences::Add() {
  // A count driven below zero by a stray Release starts again at 1.
  LONG count = count_.load(std::memory_order_relaxed);
  LONG raised;
  do {
    raised = count == -1 ? 1 : count + 1;
  } while (!count_.compare_exchange_weak(count, raised, std::memory_order_relaxed));
  return static_cast<ULONG>(raised);
}

ULONG CPoolReferences::Drop() { return static_cast<ULONG>(count_.fetch_sub(1, std::memory_order_acq_rel) - 1); }

void* CBlockPoolMalloc::Alloc(ULONG cb) {
  if (cb >= kTooLarge) return nullptr;
  {
    CPoolLockGuard guard(lock_);
    if (Block* block = TakeFittingFree(cb)) {
      AppendInUse(block);
      return RoomOf(block);
    }
  }
  // The system heap is asked outside the lock. A block freed meanwhile that
  // fits is still preferred, so the result is what one step would have given.
  Block* fresh = MakeBlock(cb);
  if (fresh == nullptr) return nullptr;
  Block* block;
  {
    CPoolLockGuard guard(lock_);
    block = TakeFittingFree(cb);
    AppendInUse(block != nullptr ? block : fresh);
  }
  if (block == nullptr) return RoomOf(fresh);
  GiveBack(fresh);
  return RoomOf(block);
}

void* CBlockPoolMalloc::Realloc(void* pv, ULONG cb) {
  if (pv == nullptr) return Alloc(cb);
  ULONG room;
  void* moved = nullptr;
  Block* trimmed = nullptr;
  {
    CPoolLockGuard guard(lock_);
    Block* previous;
    Block* old = FindInUse(pv, &previous);
    // Only a block in use here can be resized; anything else is left alone.
    if (old == nullptr) return nullptr;
    room = RoomSize(old);
    if (cb < room) return pv;
    if (cb >= kTooLarge) return nullptr;
    if (Block* block = TakeFittingFree(cb)) {
      std::memcpy(RoomOf(block), pv, room);
      AppendInUse(block);
      trimmed = MoveToFree(old, previous);
      moved = RoomOf(block);
    }
  }
  if (moved != nullptr) {
    GiveBack(trimmed);
    return moved;
  }
  // No free block fits: make one and fill it outside the lock, as the old room
  // is the caller's and stays as it is meanwhile.
  Block* fresh = MakeBlock(cb);
  if (fresh == nullptr) return nullptr;
  std::memcpy(RoomOf(fresh), pv, room);
  Block* block = nullptr;
  {
    CPoolLockGuard guard(lock_);
    Block* previous;
    // Still in use unless the caller freed it meanwhile.
    if (Block* old = FindInUse(pv, &previous)) {
      block = TakeFittingFree(cb);
      if (block != nullptr) {
        std::memcpy(RoomOf(block), pv, room);
      } else {
        block = fresh;
      }
      AppendInUse(block);
      trimmed = MoveToFree(old, previous);
    }
  }
  if (block != fresh) GiveBack(fresh);
  GiveBack(trimmed);
  return block != nullptr ? RoomOf(block) : nullptr;
}

void* CBlockPoolMalloc::ReallocHeld(void* pv, ULONG cb) {
  if (pv != nullptr) {
    const auto* block = reinterpret_cast<const Block*>(static_cast<const BYTE*>(pv) - kHeaderSize);
    if (cb < RoomSize(block)) return pv;
  }
  return Realloc(pv, cb);
}

void CBlockPoolMalloc::Free(void* pv) {
  if (pv == nullptr) return;
  Block* trimmed;
  {
    CPoolLockGuard guard(lock_);
    Block* previous;
    Block* block = FindInUse(pv, &previous);
    if (block == nullptr) return;
    trimmed = MoveToFree(block, previous);
  }
  GiveBack(trimmed);
}

ULONG CBlockPoolMalloc::GetSize(void* pv) {
  constexpr ULONG kUnknown = 0xFFFFFFFFu;
  if (pv == nullptr) return kUnknown;
  CPoolLockGuard guard(lock_);
  Block* previous;
  const Block* block = FindInUse(pv, &previous);
  return block != nullptr ? RoomSize(block) : kUnknown;
}

int CBlockPoolMalloc::DidAlloc(void* pv) {
  if (pv == nullptr) return -1;
  CPoolLockGuard guard(lock_);
  Block* previous;
  return FindInUse(pv, &previous) != nullptr ? 1 : 0;
}

void CBlockPoolMalloc::HeapMinimize() {
  Block* trimmed;
  {
    CPoolLockGuard guard(lock_);
    trimmed = TrimFreeList();
  }
  GiveBack(trimmed);
}

CBlockPoolMalloc::ListView CBlockPoolMalloc::Snapshot() const {
  ListView view;
  CPoolLockGuard guard(lock_);
  for (Block* block = freeList_; block != nullptr; block = block->next) {
    view.freeList.push_back({RoomOf(block), static_cast<ULONG>(block->blockSize)});
  }
  for (Block* block = inUseList_; block != nullptr; block = block->next) {
    view.inUseList.push_back({RoomOf(block), static_cast<ULONG>(block->blockSize)});
  }
  return view;
}

CBlockPoolMalloc::Figures CBlockPoolMalloc::Count() const {
  Figures figures;
  CPoolLockGuard guard(lock_);
  for (Block* block = freeList_; block != nullptr; block = block->next) {
    ++figures.blocksFree;
    figures.bytesFree += block->blockSize;
  }
  for (Block* block = inUseList_; block != nullptr; block = block->next) {
    ++figures.blocksInUse;
    figures.bytesInUse += block->blockSize;
  }
  return figures;
}

CBlockPoolMalloc::Block* CBlockPoolMalloc::TakeFittingFree(ULONG cb) {
  // The list runs from the largest block down, so if any block fits, its head does.
  Block* head = freeList_;
  if (head == nullptr || head->blockSize <= std::size_t{cb} + kHeaderSize) return nullptr;
  freeList_ = head->next;
  head->next = nullptr;
  --freeCount_;
  return head;
}

void CBlockPoolMalloc::AppendInUse(Block* block) {
  block->next = nullptr;
  inUseIndex_.Insert(RoomOf(block), inUseTail_);
  if (inUseTail_ != nullptr) {
    inUseTail_->next = block;
  } else {
    inUseList_ = block;
  }
  inUseTail_ = block;
}

CBlockPoolMalloc::Block* CBlockPoolMalloc::FindInUse(const void* pv, Block** previous) const {
  if (inUseIndex_.usable()) {
    void* before = nullptr;
    if (!inUseIndex_.Find(pv, &before)) return nullptr;
    *previous = static_cast<Block*>(before);
    return before != nullptr ? static_cast<Block*>(before)->next : inUseList_;
  }
  // Only addresses are compared: a pointer that is not ours is never read through.
  Block* before = nullptr;
  for (Block* block = inUseList_; block != nullptr; before = block, block = block->next) {
    if (RoomOf(block) == pv) {
      *previous = before;
      return block;
    }
  }
  return nullptr;
}

CBlockPoolMalloc::Block* CBlockPoolMalloc::MoveToFree(Block* block, Block* previous) {
  (previous != nullptr ? previous->next : inUseList_) = block->next;
  if (inUseTail_ == block) inUseTail_ = previous;
  inUseIndex_.Erase(RoomOf(block));
  if (block->next != nullptr) inUseIndex_.SetPrevious(RoomOf(block->next), previous);
  // After every block of greater or equal size, so equal sizes keep their order.
  Block** link = &freeList_;
  while (*link != nullptr && (*link)->blockSize >= block->blockSize) link = &(*link)->next;
  block->next = *link;
  *link = block;
  ++freeCount_;
  return TrimFreeList();
}

CBlockPoolMalloc::Block* CBlockPoolMalloc::TrimFreeList() {
  Block* cut = nullptr;
  // Large blocks lead the list: those past the few kept leave it first.
  Block** link = &freeList_;
  for (int large = 0; *link != nullptr && RoomSize(*link) >= kLargeRoom; ++large) {
    if (large < kMaxLargeFreeBlocks) {
      link = &(*link)->next;
      continue;
    }
    Block* block = *link;
    *link = block->next;
    block->next = cut;
    cut = block;
    --freeCount_;
  }
  if (freeCount_ <= kMaxFreeBlocks) return cut;
  Block* last = freeList_;
  for (int kept = 1; kept < kMaxFreeBlocks; ++kept) last = last->next;
  Block* rest = last->next;
  last->next = nullptr;
  freeCount_ = kMaxFreeBlocks;
  while (rest != nullptr) {
    Block* next = rest->next;
    rest->next = cut;
    cut = rest;
    rest = next;
  }
  return cut;
}

CBlockPoolMalloc::Block* CBlockPoolMalloc::MakeBlock(ULONG cb) {
  const ULONG blockSize = BlockSizeFor(cb);
  void* memory = heap_.Allocate(blockSize);
  if (memory == nullptr) return nullptr;
  return new (memory) Block{nullptr, blockSize};
}

void CBlockPoolMalloc::GiveBack(Block* chain) {
  while (chain != nullptr) {
    Block* next = chain->next;
    heap_.Release(chain);
    chain = next;
  }
}

CBlockPoolMalloc* sharedPool = nullptr;

CBlockPoolMalloc* AcquireSharedPool() {
  if (sharedPool == nullptr) sharedPool = new (std::nothrow) CBlockPoolMalloc();
  if (sharedPool != nullptr) sharedPool->AddRef();
  return sharedPool;
}

void ReleaseSharedPool() {
  if (sharedPool != nullptr && sharedPool->Release() == 0) sharedPool = nullptr;
}
