#include "service/PooledResponseStream.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/BlockPoolMalloc.h"
#include "service/SharedPool.h"
#include "tests/service/CountingHeap.h"

namespace {

constexpr ULONG H = CBlockPoolMalloc::kHeaderSize;
constexpr ULONG kStep = CBlockPoolMalloc::kRoomStep;
constexpr DWORD kGrowBy = CPooledResponseStream::kGrowBy;

// The reference count, read by raising and lowering it.
ULONG CountOf(CBlockPoolMalloc* pool) {
  pool->AddRef();
  return pool->Release();
}

// Installs a pool over a counting heap as the shared pool, holding the one
// reference that the extension would hold.
class PooledResponseStreamTest : public ::testing::Test {
 protected:
  PooledResponseStreamTest() {
    sharedPool = new CBlockPoolMalloc(heap);
    sharedPool->AddRef();
    pool = sharedPool;
  }
  ~PooledResponseStreamTest() override {
    ReleaseSharedPool();
    EXPECT_EQ(sharedPool, nullptr);
  }

  CCountingHeap heap;
  CBlockPoolMalloc* pool;
};

TEST_F(PooledResponseStreamTest, StreamThatWritesNothingTakesNothing) {
  {
    CPooledResponseStream stream;
    EXPECT_EQ(stream.growBy(), kGrowBy);
    EXPECT_EQ(CountOf(pool), 2u);
    stream.Write("", 0);
    stream.WriteText(nullptr);
    EXPECT_EQ(stream.Detach(), nullptr);
  }
  EXPECT_TRUE(heap.requested().empty());
  EXPECT_EQ(CountOf(pool), 1u) << "the stream gave back its reference";
}

TEST_F(PooledResponseStreamTest, BufferReturnsToPoolAndIsReusedByTheNextStream) {
  void* first;
  {
    CPooledResponseStream stream;
    stream.Write("0123456789", 10);
    EXPECT_EQ(stream.capacity(), kGrowBy);
    EXPECT_EQ(heap.requested(), std::vector<std::size_t>{kStep + H});
    EXPECT_EQ(pool->DidAlloc(stream.buffer()), 1);
    // As the request driver does: take the buffer, send it, give it back.
    first = stream.Detach();
    stream.FreeBuffer(first);
  }
  EXPECT_EQ(Rooms(pool->Snapshot().freeList), std::vector<void*>{first});

  CPooledResponseStream next;
  next.Write("x", 1);
  EXPECT_EQ(static_cast<void*>(next.buffer()), first);
  EXPECT_EQ(heap.requested().size(), 1u);
}

TEST_F(PooledResponseStreamTest, LongResponseGrowsInPlaceThenMovesOnce) {
  constexpr DWORD kPiece = 1000;
  constexpr DWORD kTotal = 40000;
  constexpr DWORD kLastInPlace = kStep - kGrowBy;  // 28,672 in a room of 32,768
  std::string piece(kPiece, '\0');
  std::string expected;

  CPooledResponseStream stream;
  BYTE* firstBuffer = nullptr;
  int moves = 0;
  for (DWORD written = 0; written < kTotal; written += kPiece) {
    for (DWORD i = 0; i < kPiece; ++i) piece[i] = static_cast<char>('a' + (written + i) % 26);
    BYTE* before = stream.buffer();
    stream.Write(piece.data(), kPiece);
    expected += piece;
    if (firstBuffer == nullptr) firstBuffer = stream.buffer();
    if (before != nullptr && before != stream.buffer()) {
      ++moves;
      EXPECT_EQ(stream.capacity(), kStep) << "moves when it needs the whole room";
    } else if (before != nullptr && moves == 0) {
      EXPECT_LE(stream.capacity(), kLastInPlace);
    }
  }
  EXPECT_EQ(moves, 1);
  EXPECT_EQ(stream.capacity(), 40960u);
  EXPECT_EQ(stream.length(), kTotal);
  EXPECT_EQ(std::memcmp(stream.buffer(), expected.data(), kTotal), 0);
  EXPECT_EQ(heap.requested(), (std::vector<std::size_t>{kStep + H, 2 * kStep + H}));
  EXPECT_EQ(Rooms(pool->Snapshot().freeList), std::vector<void*>{firstBuffer});
}

TEST_F(PooledResponseStreamTest, DestroyedStreamGivesItsBufferToThePool) {
  auto stream = std::make_unique<CPooledResponseStream>();
  stream->Write("abc", 3);
  void* buffer = stream->buffer();
  stream.reset();
  EXPECT_EQ(pool->DidAlloc(buffer), 0);
  EXPECT_EQ(Rooms(pool->Snapshot().freeList), std::vector<void*>{buffer});
  EXPECT_TRUE(heap.IsLive(buffer)) << "kept by the pool, not handed to the general heap";
  EXPECT_EQ(CountOf(pool), 1u);
}

TEST_F(PooledResponseStreamTest, LentBufferIsNeverGivenToThePool) {
  BYTE message[20] = {};
  {
    CPooledResponseStream stream;
    stream.Attach(message, sizeof message, 0);
    EXPECT_EQ(stream.length(), sizeof message);
  }
  EXPECT_TRUE(pool->Snapshot().freeList.empty());
  EXPECT_TRUE(heap.requested().empty());
}

TEST_F(PooledResponseStreamTest, PoolOutOfMemoryRaisesAndKeepsContent) {
  CPooledResponseStream stream;
  stream.Write("kept", 4);
  heap.SetFailing(true);
  std::string big(kStep, 'z');
  EXPECT_THROW(stream.Write(big.data(), kStep), CMemoryException);
  EXPECT_EQ(stream.length(), 4u);
  EXPECT_EQ(stream.capacity(), kGrowBy);
  EXPECT_EQ(std::memcmp(stream.buffer(), "kept", 4), 0);
}

// Outside the extension's lifetime a stream makes the pool itself, and the
// last stream to go takes it down.
TEST(PooledResponseStreamAloneTest, MakesThePoolWhenNoneExists) {
  ASSERT_EQ(sharedPool, nullptr);
  auto stream = std::make_unique<CPooledResponseStream>();
  ASSERT_TRUE(CPooledResponseStream::HasPool());
  EXPECT_EQ(CountOf(sharedPool), 1u);
  stream->Write("hello", 5);
  EXPECT_EQ(sharedPool->DidAlloc(stream->buffer()), 1);
  stream.reset();
  EXPECT_EQ(sharedPool, nullptr);
}

}  // namespace
