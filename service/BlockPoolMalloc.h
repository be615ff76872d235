// CBlockPoolMalloc: the module's IMalloc. Memory goes out in whole blocks of at
// least 32,768 bytes of room, never split. Freed blocks wait on a free list,
// largest first (equal sizes: the one freed earlier first), for the next request;
// the free list keeps at most 8 and gives the rest back to the system heap.
//
// Thread safety: every operation is one indivisible step with respect to every
// other on the same pool; the reference count is atomic.
//
// Its parts: the system heap it takes blocks from, its lock, and the module's
// one shared pool.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ComObject.h"
#include "service/BlockIndex.h"

// ISystemHeap: where a block pool gets its blocks and gives them back. The
// module's pools use the process heap; tests put a counting or failing heap here.
class ISystemHeap {
 public:
  // Null when the heap has no memory. The address is aligned for any type.
  virtual void* Allocate(std::size_t size) = 0;
  // Takes back a block from Allocate of this heap.
  virtual void Release(void* block) = 0;

 protected:
  ~ISystemHeap() = default;
};

// The general-purpose heap (malloc and free). Lives as long as the process.
ISystemHeap& ProcessHeap();

// CPoolLock: the mutual exclusion of one block pool. Its critical sections are a
// few pointer moves, so nobody sleeps on it and Leave is a single store with no
// one to wake. A waiter looks a few times, then yields its processor (which lets
// the holder run on with the pool's lines in its cache), and after many yields
// naps briefly, so a holder that was preempted or copies a large block can
// finish. Not re-entrant.
class CPoolLock {
 public:
  CPoolLock() = default;
  CPoolLock(const CPoolLock&) = delete;
  CPoolLock& operator=(const CPoolLock&) = delete;

  void Enter() {
    if (held_.exchange(true, std::memory_order_acquire)) EnterContended();
  }
  void Leave() { held_.store(false, std::memory_order_release); }

 private:
  void EnterContended();

  std::atomic<bool> held_{false};
};

// Holds a pool lock for the guard's lifetime.
class CPoolLockGuard {
 public:
  explicit CPoolLockGuard(CPoolLock& lock) : lock_(lock) { lock_.Enter(); }
  ~CPoolLockGuard() { lock_.Leave(); }
  CPoolLockGuard(const CPoolLockGuard&) = delete;
  CPoolLockGuard& operator=(const CPoolLockGuard&) = delete;

 private:
  CPoolLock& lock_;
};

// The pool's count: 0 when the pool is made, its maker's AddRef gives 1. A
// count driven below zero by a stray Release starts again at 1, and only the
// Release that returns 0 destroys the pool. On a line of its own, so that
// streams coming and going do not take the lists' line away from the lock holder.
class alignas(64) CPoolReferences {
 public:
  static constexpr bool kDeleteAtZero = true;

  ULONG Add();
  ULONG Drop();
  ULONG Now() const { return static_cast<ULONG>(count_.load(std::memory_order_relaxed)); }

 private:
  std::atomic<LONG> count_{0};
};

class alignas(64) CBlockPoolMalloc final : public CComObject<CPoolReferences, ComInterface<IMalloc, &IID_IMalloc>> {
 public:
  // Each block starts with a header of two pointer-sized words (the next block
  // of its list, the block's total size), so that every room is aligned for any
  // type. Every block figure follows from these constants.
  static constexpr ULONG kHeaderSize = 2 * sizeof(void*);
  static constexpr ULONG kRoomStep = 32768;
  static constexpr int kMaxFreeBlocks = 8;
  // Of the free blocks, at most this many with a room of kLargeRoom or more
  // (a bulk read's reply) are kept: each holds a MiB, and keeping eight of
  // them would let the resident size wander by as much.
  static constexpr ULONG kLargeRoom = 256 * 1024;
  static constexpr int kMaxLargeFreeBlocks = 2;
  // Requests of this size or more would need a block size beyond 32 bits.
  static constexpr ULONG kTooLarge = 0xFFFFFFFFu - kRoomStep + 1;

  // Size of the block made for a request of cb bytes (below kTooLarge): its room
  // is the smallest multiple of kRoomStep greater than cb.
  static constexpr ULONG BlockSizeFor(ULONG cb) { return cb / kRoomStep * kRoomStep + kRoomStep + kHeaderSize; }

  // A pool with both lists empty and a count of 0. `heap` must outlive the pool.
  explicit CBlockPoolMalloc(ISystemHeap& heap = ProcessHeap());
  // QueryInterface answers IID_IUnknown and IID_IMalloc; the Release that
  // brings the count to 0 destroys the pool, and every block with it.
  void* Alloc(ULONG cb) override;
  void* Realloc(void* pv, ULONG cb) override;
  void Free(void* pv) override;
  ULONG GetSize(void* pv) override;
  int DidAlloc(void* pv) override;
  void HeapMinimize() override;

  // Realloc for a block that the caller holds from this pool (in use, as a
  // stream's own buffer is): a request that fits the room returns at once,
  // without the lock, since a block's size never changes while it exists.
  void* ReallocHeld(void* pv, ULONG cb);

  // One block as a snapshot shows it: the address of its room and its block size.
  struct BlockView {
    void* room;
    ULONG blockSize;
  };
  struct ListView {
    std::vector<BlockView> freeList;
    std::vector<BlockView> inUseList;
  };
  // Both lists in their order, taken in one step. For diagnostics and tests.
  ListView Snapshot() const;

  // How many blocks each list holds and their bytes, in one step and
  // without allocating: for the host's figures.
  struct Figures {
    std::uint64_t blocksInUse = 0;
    std::uint64_t blocksFree = 0;
    std::uint64_t bytesInUse = 0;
    std::uint64_t bytesFree = 0;
  };
  Figures Count() const;

 protected:
  // Gives every block back, free ones first, each list in its order.
  ~CBlockPoolMalloc() override;

 private:
  struct Block {
    Block* next;
    std::size_t blockSize;
  };
  static_assert(sizeof(Block) == kHeaderSize);
  static_assert(kHeaderSize % alignof(std::max_align_t) == 0);

  static void* RoomOf(Block* block) { return reinterpret_cast<BYTE*>(block) + kHeaderSize; }
  static ULONG RoomSize(const Block* block) { return static_cast<ULONG>(block->blockSize - kHeaderSize); }

  // The helpers below run under lock_.
  Block* TakeFittingFree(ULONG cb);
  void AppendInUse(Block* block);
  Block* FindInUse(const void* pv, Block** previous) const;
  // Unlinks a block found by FindInUse, puts it on the free list and trims;
  // returns the chain of blocks trimmed off, for the caller to give back.
  Block* MoveToFree(Block* block, Block* previous);
  Block* TrimFreeList();

  Block* MakeBlock(ULONG cb);
  void GiveBack(Block* chain);

  Block* freeList_ = nullptr;
  Block* inUseList_ = nullptr;
  // The last block of inUseList_, so that appending takes no walk.
  Block* inUseTail_ = nullptr;
  // Every block of inUseList_ by its room, so that Free, Realloc, GetSize and
  // DidAlloc take no walk either while the index is usable.
  CBlockIndex inUseIndex_;
  int freeCount_ = 0;
  mutable CPoolLock lock_;
  ISystemHeap& heap_;
};

// sharedPool: the process-wide pointer to the module's one block pool, null
// until someone needs the pool. It is written at module start and unload (by
// the extension and by pooled streams made outside its lifetime), and, when
// the start could not make the pool, once by the extension under its own lock
// before it lets any stream be made; so its readers take no lock.
extern CBlockPoolMalloc* sharedPool;

// Makes the pool if sharedPool is null and takes a reference on it. Returns the
// pool, or null when none exists and none can be made.
CBlockPoolMalloc* AcquireSharedPool();
// Gives back a reference taken by AcquireSharedPool; the Release that destroys
// the pool also clears sharedPool.
void ReleaseSharedPool();
