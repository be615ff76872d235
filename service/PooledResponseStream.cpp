#include "service/PooledResponseStream.h"

#include "service/BlockPoolMalloc.h"

namespace {

// What the pool's GetSize answers for a pointer that is not one of its blocks in use.
constexpr ULONG kNotPoolBlock = 0xFFFFFFFFu;

}  // namespace

CPooledResponseStream::CPooledResponseStream() : CResponseStream(kGrowBy), pool_(AcquireSharedPool()) {}

CPooledResponseStream::~CPooledResponseStream() {
  // The base destructor would give a remaining buffer to the general heap.
  if (buffer() != nullptr && ownsBuffer()) {
    FreeBuffer(buffer());
    ForgetBuffer();
  }
  if (pool_ != nullptr) ReleaseSharedPool();
}

void* CPooledResponseStream::AllocBuffer(DWORD size) { return pool_ != nullptr ? pool_->Alloc(size) : nullptr; }

void* CPooledResponseStream::ReallocBuffer(void* old, DWORD size) {
  return pool_ != nullptr ? pool_->ReallocHeld(old, size) : nullptr;
}

void CPooledResponseStream::FreeBuffer(void* block) {
  if (pool_ != nullptr) pool_->Free(block);
}

bool CPooledResponseStream::HasPool() { return sharedPool != nullptr; }

bool CPooledResponseStream::TakeBlock(void* block, DWORD length) {
  if (pool_ == nullptr || block == nullptr || buffer() != nullptr || this->length() != 0) return false;
  // GetSize answers for blocks in use of this pool only: anything else is refused.
  const ULONG room = pool_->GetSize(block);
  if (room == kNotPoolBlock || length >= room) return false;
  AdoptBuffer(static_cast<BYTE*>(block), length, room);
  return true;
}
