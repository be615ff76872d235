/*
 * Appends bytes at position_ in one contiguous block and enlarges it in multiples of growBy_. Text
 * and stream appends funnel into Write, which calls Grow when the end of the new bytes passes
 * capacity_. Memory goes through virtual hooks, and ownsBuffer_ decides whether Close frees the
 * block.
 */
#include "framework/ResponseStream.h"

#include <cstdlib>
#include <cstring>

CResponseStream::CResponseStream(DWORD growBy)
    : length_(0), growBy_(growBy), position_(0), capacity_(0), buffer_(nullptr), ownsBuffer_(TRUE) {}

CResponseStream::CResponseStream(void* buffer, DWORD size, DWORD growBy)
    : length_(0), growBy_(0), position_(0), capacity_(0), buffer_(nullptr), ownsBuffer_(FALSE) {
  Attach(buffer, size, growBy);
}

CResponseStream::~CResponseStream() {
  // Qualified calls: a derived object has already released its buffer in its
  // own destructor, so only this class's memory operations can apply here.
  if (buffer_ != nullptr) CResponseStream::Close();
  growBy_ = position_ = length_ = capacity_ = 0;
}

void CResponseStream::Discard() { Close(); }

void CResponseStream::Close() {
  // With growBy_ cleared too, a later non-empty Write throws until Attach supplies a buffer.
  growBy_ = position_ = capacity_ = length_ = 0;
  if (buffer_ != nullptr && ownsBuffer_) FreeBuffer(buffer_);
  buffer_ = nullptr;
}

void CResponseStream::BeginOutput() {}

// Keeps the block and capacity_, so the next response reuses the memory without allocating.
void CResponseStream::Reset() { position_ = length_ = 0; }

void CResponseStream::Write(const void* data, DWORD count) {
  if (count == 0) return;
  // Content of 4 GiB or more cannot be described by the 32-bit sizes.
  if (count > 0xFFFFFFFFu - position_) throw CMemoryException();
  // The sum cannot wrap, because the check above bounds count by the room left below 4 GiB.
  if (position_ + count > capacity_) Grow(position_ + count);
  CopyBytes(buffer_ + position_, data, count);
  position_ += count;
  // A fixed view starts with position_ 0 and length_ at its full size, so overwriting inside it
  // leaves the length unchanged.
  if (position_ > length_) length_ = position_;
}

void* CResponseStream::AllocBuffer(DWORD size) { return std::malloc(size); }

void* CResponseStream::ReallocBuffer(void* old, DWORD size) { return std::realloc(old, size); }

void* CResponseStream::CopyBytes(void* dst, const void* src, DWORD count) { return std::memcpy(dst, src, count); }

void CResponseStream::Grow(DWORD needed) {
  if (needed <= capacity_) return;
  if (growBy_ == 0) throw CMemoryException();
  // Whole steps; a capacity that would pass 32 bits counts as no memory.
  const std::uint64_t steps = (static_cast<std::uint64_t>(needed) - capacity_ + growBy_ - 1) / growBy_;
  // Example: capacity 100, growBy 64 and needed 170 give (70 + 63) / 64 = 2 steps, so 228 bytes.
  const std::uint64_t wanted = capacity_ + steps * growBy_;
  if (wanted > 0xFFFFFFFFu) throw CMemoryException();
  const DWORD newCapacity = static_cast<DWORD>(wanted);
  void* grown = buffer_ == nullptr ? AllocBuffer(newCapacity) : ReallocBuffer(buffer_, newCapacity);
  if (grown == nullptr) throw CMemoryException();
  // Assigned only after the null check: a failed realloc leaves the old block valid, and buffer_
  // must still point to it.
  buffer_ = static_cast<BYTE*>(grown);
  capacity_ = newCapacity;
}

void CResponseStream::FreeBuffer(void* block) { std::free(block); }

void CResponseStream::Attach(void* buffer, DWORD size, DWORD growBy) {
  position_ = 0;
  growBy_ = growBy;
  ownsBuffer_ = FALSE;
  capacity_ = size;
  buffer_ = static_cast<BYTE*>(buffer);
  length_ = growBy == 0 ? size : 0;
}

void CResponseStream::AdoptBuffer(BYTE* block, DWORD length, DWORD capacity) {
  buffer_ = block;
  capacity_ = capacity;
  position_ = length_ = length;
  ownsBuffer_ = TRUE;
}

BYTE* CResponseStream::Detach() {
  BYTE* taken = nullptr;
  if (buffer_ != nullptr) {
    const BYTE nul = 0;
    // Runs before buffer_ is read, since growing for the NUL may move the block.
    Write(&nul, 1);
    taken = buffer_;
    buffer_ = nullptr;
  }
  capacity_ = length_ = position_ = 0;
  return taken;
}

CResponseStream& CResponseStream::WriteText(const char* text) {
  if (text != nullptr) Write(text, static_cast<DWORD>(std::strlen(text)));
  return *this;
}

CResponseStream& CResponseStream::AppendStream(const CResponseStream& other) {
  if (other.buffer_ != nullptr) Write(other.buffer_, other.length_);
  return *this;
}
