// CBlockPoolMalloc: the module's IMalloc. Memory goes out in whole blocks of at
// least 32,768 bytes of room, never split. Freed blocks wait on a free list,
// largest first (equal sizes: the one freed earlier first), for the next request;
// the free list keeps at most 8 and gives the rest back to the system heap.
//
// Thread safety: every operation is one indivisible step with respect to every
// other on the same pool; the reference count is atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Com.h"
#include "service/BlockIndex.h"
#include "service/PoolLock.h"
#include "service/SystemHeap.h"

class alignas(64) CBlockPoolMalloc final : public IMalloc {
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
  CBlockPoolMalloc(const CBlockPoolMalloc&) = delete;
  CBlockPoolMalloc& operator=(const CBlockPoolMalloc&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  // Destroys the pool, and every block with it, when the count reaches 0.
  ULONG Release() override;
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
  virtual ~CBlockPoolMalloc();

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
  // Apart from the lists, so that streams coming and going do not take the
  // lists' line away from the lock holder.
  alignas(64) std::atomic<LONG> refCount_{0};
};
