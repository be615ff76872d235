#include "service/PooledResponseStream.h"

#include "service/BlockPoolMalloc.h"
#include "service/SharedPool.h"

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
