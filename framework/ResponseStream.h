// CResponseStream: one contiguous, growable buffer holding a response's header
// lines and then its body. The memory operations are virtual so that a variant
// can take its buffer from another allocator. Used by one thread at a time.
#pragma once

#include <new>

#include "platform/Win32Types.h"

// Raised when a write needs room that the stream cannot get (growBy 0, or the
// allocator failed). The content and buffer stay as they were.
class CMemoryException : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "response stream cannot grow"; }
};

class CResponseStream {
 public:
  // An empty stream that owns its memory and allocates on first write.
  explicit CResponseStream(DWORD growBy);
  // A stream over a caller's buffer, which stays the caller's. With growBy 0 the
  // whole buffer is content (a fixed view of a finished message); otherwise an
  // empty growable stream that starts in the buffer, which must then come from
  // this stream's own allocator since growing hands it to ReallocBuffer.
  CResponseStream(void* buffer, DWORD size, DWORD growBy);
  CResponseStream(const CResponseStream&) = delete;
  CResponseStream& operator=(const CResponseStream&) = delete;

  virtual void Discard();
  virtual void Close();
  virtual void BeginOutput();
  virtual void Reset();
  virtual void Write(const void* data, DWORD count);
  virtual void* AllocBuffer(DWORD size);
  virtual void* ReallocBuffer(void* old, DWORD size);
  virtual void* CopyBytes(void* dst, const void* src, DWORD count);
  virtual void Grow(DWORD needed);
  virtual void FreeBuffer(void* block);
  virtual ~CResponseStream();

  // Lays the stream over a caller's buffer as the second constructor does. A
  // buffer the stream held before is not released.
  void Attach(void* buffer, DWORD size, DWORD growBy);
  // Appends a NUL (not counted), hands the buffer to the caller and empties the
  // stream; null when there was no buffer. An owned block must be given back
  // through this stream's FreeBuffer. Read length() first.
  BYTE* Detach();
  CResponseStream& WriteText(const char* text);
  // `other` must not be this stream: its buffer may move while this one grows.
  CResponseStream& AppendStream(const CResponseStream& other);

  DWORD length() const { return length_; }
  DWORD growBy() const { return growBy_; }
  DWORD position() const { return position_; }
  DWORD capacity() const { return capacity_; }
  BYTE* buffer() const { return buffer_; }
  BOOL ownsBuffer() const { return ownsBuffer_; }

 protected:
  // For a variant that releases its buffer before the base destructor runs.
  void ForgetBuffer() { buffer_ = nullptr; }
  // Makes `block`, a block of `capacity` bytes from this stream's own
  // allocator, the stream's owned buffer with its first `length` bytes as
  // content, as if they had been written. For a stream that holds no buffer;
  // the block is released later as any buffer the stream allocated.
  void AdoptBuffer(BYTE* block, DWORD length, DWORD capacity);

 private:
  DWORD length_;
  DWORD growBy_;
  DWORD position_;
  DWORD capacity_;
  BYTE* buffer_;
  BOOL ownsBuffer_;
};
