/*
 * Makes the one pool on first demand and forgets it when Release reports zero, so a later acquire
 * makes a fresh one.
 */
#include "service/SharedPool.h"

#include <new>

#include "service/BlockPoolMalloc.h"

CBlockPoolMalloc* sharedPool = nullptr;

CBlockPoolMalloc* AcquireSharedPool() {
  if (sharedPool == nullptr) sharedPool = new (std::nothrow) CBlockPoolMalloc();
  if (sharedPool != nullptr) sharedPool->AddRef();
  return sharedPool;
}

void ReleaseSharedPool() {
  if (sharedPool != nullptr && sharedPool->Release() == 0) sharedPool = nullptr;
}
