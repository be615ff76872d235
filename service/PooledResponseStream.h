// CPooledResponseStream: the response stream of every request the extension
// serves. It behaves as CResponseStream but takes its buffer from the shared
// block pool, so a buffer given back after sending is reused by the next request.
// Holds one reference on the pool from construction to destruction, and uses
// only the pool it holds.
#pragma once

#include "framework/ResponseStream.h"

class CBlockPoolMalloc;

class CPooledResponseStream : public CResponseStream {
 public:
  static constexpr DWORD kGrowBy = 4096;

  // An empty stream with growBy kGrowBy. Makes the shared pool if there is none.
  CPooledResponseStream();
  ~CPooledResponseStream() override;

  void* AllocBuffer(DWORD size) override;
  void* ReallocBuffer(void* old, DWORD size) override;
  void FreeBuffer(void* block) override;

  // False when no pool existed and none could be made: such a stream gets no
  // memory (every write that needs room raises CMemoryException), and a factory
  // should not hand it out.
  bool HoldsPool() const { return pool_ != nullptr; }
  // Whether the shared pool exists now.
  static bool HasPool();

 private:
  CBlockPoolMalloc* pool_;
};
