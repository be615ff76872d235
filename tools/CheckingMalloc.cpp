/*
 * Serves the IMalloc calls from the C heap and keeps every live block with its requested size in
 * one map, which decides whether a pointer is known before it is resized, measured or freed.
 */
#include "tools/CheckingMalloc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

CCheckingMalloc::~CCheckingMalloc() {
  for (const auto& [block, size] : blocks_) std::free(block);
}

void* CCheckingMalloc::Alloc(ULONG cb) {
  // A request for 0 bytes still gets a block, but is recorded with size 0.
  void* block = std::malloc(cb == 0 ? 1 : cb);
  if (block == nullptr) return nullptr;
  blocks_[block] = cb;
  return block;
}

void* CCheckingMalloc::Realloc(void* pv, ULONG cb) {
  if (pv == nullptr) return Alloc(cb);
  const auto found = blocks_.find(pv);
  if (found == blocks_.end()) return nullptr;
  void* moved = Alloc(cb);
  if (moved == nullptr) return nullptr;
  // Growing from 8 to 32 bytes copies 8, and so does shrinking from 32 to 8.
  std::memcpy(moved, pv, std::min(found->second, cb));
  Free(pv);
  return moved;
}

void CCheckingMalloc::Free(void* pv) {
  if (pv == nullptr) return;
  const auto found = blocks_.find(pv);
  if (found == blocks_.end()) {
    // Counted without touching the heap, where freeing an unknown pointer would be undefined.
    ++foreignFrees_;
    return;
  }
  std::free(pv);
  blocks_.erase(found);
}

ULONG CCheckingMalloc::GetSize(void* pv) {
  const auto found = blocks_.find(pv);
  return found == blocks_.end() ? 0xFFFFFFFFu : found->second;
}

int CCheckingMalloc::DidAlloc(void* pv) {
  if (pv == nullptr) return -1;
  return blocks_.count(pv) != 0 ? 1 : 0;
}
