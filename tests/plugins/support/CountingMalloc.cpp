/*
 * Serves blocks from the C heap and records each live one with its requested size in blocks_.
 * Free, GetSize, DidAlloc and Realloc look pointers up there, so an unknown pointer is never
 * passed to the heap. Realloc gets its new block from Alloc and thus obeys the failure switch too.
 * Blocks still recorded at destruction are freed.
 */
#include "tests/plugins/support/CountingMalloc.h"

#include <cstdlib>
#include <cstring>

CCountingMalloc::~CCountingMalloc() {
  for (auto& [block, size] : blocks_) std::free(block);
}

HRESULT CCountingMalloc::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMalloc)) {
    *object = static_cast<IMalloc*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

void* CCountingMalloc::Alloc(ULONG cb) {
  if (fail_) return nullptr;
  void* block = std::malloc(cb == 0 ? 1 : cb);
  if (block != nullptr) blocks_[block] = cb;
  return block;
}

void* CCountingMalloc::Realloc(void* pv, ULONG cb) {
  if (pv == nullptr) return Alloc(cb);
  auto it = blocks_.find(pv);
  if (it == blocks_.end()) return nullptr;
  void* fresh = Alloc(cb);
  // The old block is still recorded and intact here, so the caller keeps its data.
  if (fresh == nullptr) return nullptr;
  std::memcpy(fresh, pv, it->second < cb ? it->second : cb);
  Free(pv);
  return fresh;
}

void CCountingMalloc::Free(void* pv) {
  auto it = blocks_.find(pv);
  if (it == blocks_.end()) return;
  std::free(pv);
  blocks_.erase(it);
}

ULONG CCountingMalloc::GetSize(void* pv) {
  auto it = blocks_.find(pv);
  return it == blocks_.end() ? 0xFFFFFFFFu : it->second;
}

int CCountingMalloc::DidAlloc(void* pv) {
  if (pv == nullptr) return -1;
  return blocks_.count(pv) != 0 ? 1 : 0;
}
