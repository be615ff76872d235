// sharedPool: the process-wide pointer to the module's one block pool, null
// until someone needs the pool. It is written at module start and unload (by
// the extension and by pooled streams made outside its lifetime), and, when
// the start could not make the pool, once by the extension under its own lock
// before it lets any stream be made; so its readers take no lock.
#pragma once

class CBlockPoolMalloc;

extern CBlockPoolMalloc* sharedPool;

// Makes the pool if sharedPool is null and takes a reference on it. Returns the
// pool, or null when none exists and none can be made.
CBlockPoolMalloc* AcquireSharedPool();
// Gives back a reference taken by AcquireSharedPool; the Release that destroys
// the pool also clears sharedPool.
void ReleaseSharedPool();
