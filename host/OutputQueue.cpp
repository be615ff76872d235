/*
 * Queues unsent bytes in a list of fixed-size blocks and spills to a file when no further block is
 * granted. Once the file is open, new bytes go only there, until Consume drains it and closes it;
 * then memory is used again. Front shows bytes without removing them, and Consume removes what was
 * really sent, so a partial send needs no special care.
 */
#include "host/OutputQueue.h"

#include <algorithm>
#include <cstring>

#include "host/ByteBudget.h"
#include "host/HostOptions.h"

COutputQueue::COutputQueue(const CHostOptions& options, CHostBudgets& budgets) : options_(options), budgets_(budgets) {}

COutputQueue::~COutputQueue() { Clear(); }

bool COutputQueue::Append(std::span<const boost::asio::const_buffer> buffers) {
  for (const auto& b : buffers)
    if (!Append(b.data(), b.size())) return false;
  return true;
}

bool COutputQueue::Append(const void* data, std::size_t size) {
  auto bytes = static_cast<const char*>(data);
  // Bytes join the file once some wait there, so that they leave in order.
  if (!file_.IsOpen() && !AppendToMemory(bytes, size)) return false;
  return size == 0 || AppendToFile(bytes, size);
}

// Moves `data` and `size` past what it stored, so the caller passes just the remainder to the
// file.
bool COutputQueue::AppendToMemory(const char*& data, std::size_t& size) {
  while (size > 0) {
    if (!last_ || last_->end == kBlock) {
      // With an allowance of 40000 bytes two blocks (32768) fit and a third (49152) does not.
      if ((blocks_ + 1) * kBlock > options_.responseMemory || !budgets_.responseMemory.TryTake(kBlock))
        return true;  // the rest goes to the file
      // Not value-initialised: the bytes are written before they are sent.
      std::unique_ptr<Block> block(new Block);
      Block* added = block.get();
      (last_ ? last_->next : first_) = std::move(block);
      last_ = added;
      ++blocks_;
    }
    std::size_t n = std::min(size, kBlock - last_->end);
    std::memcpy(last_->bytes + last_->end, data, n);
    last_->end += n;
    data += n;
    size -= n;
    size_ += n;
  }
  return true;
}

bool COutputQueue::AppendToFile(const char* data, std::size_t size) {
  // fileEnd_ includes bytes already sent, as their room is freed only when the file closes.
  if (fileEnd_ + size > options_.responseSpool || !budgets_.tempSpace.TryTake(size)) return false;
  if (!file_.IsOpen() && (!file_.Create(TempDirectory(options_), "kobsrv-response-") || !file_.Unlink())) {
    file_.Close();
    budgets_.tempSpace.Give(size);
    return false;
  }
  if (!file_.WriteAt(fileEnd_, data, size)) {
    // fileEnd_ has not moved, so CloseFile will not give this room back a second time.
    budgets_.tempSpace.Give(size);
    return false;
  }
  fileEnd_ += size;
  size_ += size;
  return true;
}

std::span<const boost::asio::const_buffer> COutputQueue::Front(bool& failed) {
  failed = false;
  std::size_t n = 0;
  for (Block* block = first_.get(); block && n < front_.size(); block = block->next.get())
    front_[n++] = boost::asio::buffer(block->bytes + block->begin, block->end - block->begin);
  if (n > 0 || !Spilled()) return std::span(front_.data(), n);
  if (!piece_) piece_.reset(new char[kBlock]);
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, fileEnd_ - fileRead_));
  // A short read is fine: fileRead_ moves only in Consume, and the next Front reads on from there.
  long got = file_.ReadAt(fileRead_, piece_.get(), want);
  if (got <= 0) {
    failed = true;
    return {};
  }
  front_[0] = boost::asio::buffer(piece_.get(), static_cast<std::size_t>(got));
  return std::span(front_.data(), 1);
}

void COutputQueue::Consume(std::size_t count) {
  // `count` must not exceed Size(), or the unsigned total wraps.
  size_ -= count;
  while (count > 0 && first_) {
    std::size_t n = std::min(count, first_->end - first_->begin);
    first_->begin += n;
    count -= n;
    if (first_->begin == first_->end) PopBlock();
  }
  // What the blocks did not cover was sent from the file.
  fileRead_ += count;
  if (file_.IsOpen() && fileRead_ == fileEnd_) CloseFile();
}

void COutputQueue::CloseFile() {
  file_.Close();
  budgets_.tempSpace.Give(fileEnd_);
  fileRead_ = fileEnd_ = 0;
  piece_.reset();
}

void COutputQueue::PopBlock() {
  first_ = std::move(first_->next);
  // Otherwise the next append would write into the freed block.
  if (!first_) last_ = nullptr;
  --blocks_;
  budgets_.responseMemory.Give(kBlock);
}

// Popping one by one returns each block's budget and avoids a recursive destruction along the
// `next` chain.
void COutputQueue::Clear() {
  while (first_) PopBlock();
  if (file_.IsOpen()) CloseFile();
  size_ = 0;
}
