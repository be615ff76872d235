// The bytes a connection has yet to send, in order. They are copied into
// blocks of memory up to the connection's allowance and the host's budget,
// and beyond those into a temporary file (created exclusively with mode
// 0600, its name removed at once) up to a cap. The connection sends from the
// front whenever its socket takes bytes, so no thread waits for a client.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include <boost/asio/buffer.hpp>

#include "platform/TempFile.h"

struct CHostOptions;
struct CHostBudgets;

class COutputQueue {
 public:
  // Size of a memory block, and of a piece read back from the file.
  static constexpr std::size_t kBlock = 16 * 1024;

  // `options` and `budgets` outlive the queue.
  COutputQueue(const CHostOptions& options, CHostBudgets& budgets);
  ~COutputQueue();
  COutputQueue(const COutputQueue&) = delete;
  COutputQueue& operator=(const COutputQueue&) = delete;

  // Copies `buffers` in behind what is queued. False when they would pass
  // the file's cap or the file cannot take them; what fitted stays queued.
  bool Append(std::span<const boost::asio::const_buffer> buffers);
  bool Append(const void* data, std::size_t size);

  bool Empty() const { return size_ == 0; }
  std::uint64_t Size() const { return size_; }
  // Whether bytes wait in the file (the memory before them is sent first).
  bool Spilled() const { return fileEnd_ > fileRead_; }

  // The next bytes to send: the front memory blocks, or once they are gone a
  // piece of the file. Valid until the next call on the queue; empty, with
  // `failed` set, when the file cannot be read.
  std::span<const boost::asio::const_buffer> Front(bool& failed);
  // `count` bytes of the front were sent.
  void Consume(std::size_t count);
  // Drops everything and gives memory and file back.
  void Clear();

 private:
  // A block of queued bytes; the blocks form a list, so that an empty queue holds no memory.
  struct Block {
    std::unique_ptr<Block> next;
    std::size_t begin = 0;
    std::size_t end = 0;
    char bytes[kBlock];
  };
  bool AppendToMemory(const char*& data, std::size_t& size);
  bool AppendToFile(const char* data, std::size_t size);
  void PopBlock();
  void CloseFile();

  const CHostOptions& options_;
  CHostBudgets& budgets_;
  std::unique_ptr<Block> first_;
  Block* last_ = nullptr;
  std::size_t blocks_ = 0;
  std::uint64_t size_ = 0;
  CTempFile file_;
  std::uint64_t fileRead_ = 0;     // the next file byte to send
  std::uint64_t fileEnd_ = 0;      // bytes written to the file, and the room taken for them
  std::unique_ptr<char[]> piece_;  // a piece of the file on its way out
  std::array<boost::asio::const_buffer, 16> front_;
};
