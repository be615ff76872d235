#include "service/PooledResponseStream.h"

#include "service/BlockPoolMalloc.h"
#include "service/SharedPool.h"

CPooledResponseStream::CPooledResponseStream() : CResponseStream(kGrowBy) { AcquireSharedPool(); }

CPooledResponseStream::~CPooledResponseStream() {
  // The base destructor would give a remaining buffer to the general heap.
  if (buffer() != nullptr && ownsBuffer()) {
    FreeBuffer(buffer());
    ForgetBuffer();
  }
  ReleaseSharedPool();
}

void* CPooledResponseStream::AllocBuffer(DWORD size) {
  return sharedPool != nullptr ? sharedPool->Alloc(size) : nullptr;
}

void* CPooledResponseStream::ReallocBuffer(void* old, DWORD size) {
  return sharedPool != nullptr ? sharedPool->ReallocHeld(old, size) : nullptr;
}

void CPooledResponseStream::FreeBuffer(void* block) {
  if (sharedPool != nullptr) sharedPool->Free(block);
}

bool CPooledResponseStream::HasPool() { return sharedPool != nullptr; }
