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

  // Takes `block`, a block in use of this stream's pool (a transceiver's
  // reply), as the stream's buffer with its first `length` bytes as content:
  // the block itself goes out as the response and returns to the pool when
  // the driver gives the buffer back, so its bytes are never copied. Only a
  // stream that holds no buffer and no content takes a block, and only one
  // whose room leaves space for the NUL that Detach appends. False
  // otherwise; the block then stays the caller's.
  bool TakeBlock(void* block, DWORD length);

 private:
  CBlockPoolMalloc* pool_;
};
