/*
 * Runs CPooledResponseStream on a real CBlockPoolMalloc whose memory comes from a counting heap,
 * so a test sees both what the pool holds and what reaches the heap below it. The fixture puts the
 * pool in the global sharedPool before a stream is constructed, because a stream finds its pool
 * there and holds a reference on it. The tests then write, detach, attach or hand over blocks and
 * compare the pool's free list, the sizes asked of the heap and the reference count. The last test
 * has no fixture and starts with sharedPool null, so there the stream has to make the pool.
 */
#include "service/PooledResponseStream.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/BlockPoolMalloc.h"
#include "tests/service/CountingHeap.h"

namespace {

// The pool asks the heap for a room and its header in one request, so a room of one step appears
// in heap.requested() as kStep + H.
constexpr ULONG H = CBlockPoolMalloc::kHeaderSize;
constexpr ULONG kStep = CBlockPoolMalloc::kRoomStep;
constexpr DWORD kGrowBy = CPooledResponseStream::kGrowBy;

// The reference count, read by raising and lowering it.
ULONG CountOf(CBlockPoolMalloc* pool) {
  // Release returns the count that is left, which is the count from before the AddRef. Somebody
  // must hold the pool already: from a count of zero this pair would take it down.
  pool->AddRef();
  return pool->Release();
}

// Installs a pool over a counting heap as the shared pool, holding the one
// reference that the extension would hold.
class PooledResponseStreamTest : public ::testing::Test {
 protected:
  PooledResponseStreamTest() {
    // A new pool starts with a count of zero, so the AddRef makes the fixture's reference the
    // first one; a live stream then brings the count to 2.
    sharedPool = new CBlockPoolMalloc(heap);
    sharedPool->AddRef();
    pool = sharedPool;
  }
  // The pool is released in the destructor's body, before the member heap is destroyed, because
  // its blocks lie in that heap.
  ~PooledResponseStreamTest() override {
    ReleaseSharedPool();
    EXPECT_EQ(sharedPool, nullptr);
  }

  CCountingHeap heap;
  // A plain copy of sharedPool that holds no reference of its own, so it does not disturb the
  // counts the tests compare.
  CBlockPoolMalloc* pool;
};

TEST_F(PooledResponseStreamTest, StreamThatWritesNothingTakesNothing) {
  {
    CPooledResponseStream stream;
    EXPECT_EQ(stream.growBy(), kGrowBy);
    EXPECT_EQ(CountOf(pool), 2u);
    // Neither an empty write nor a null text may take a block. Detach then has no buffer to hand
    // out and returns null.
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
    // The stream asks for 4,096 bytes, but the pool rounds the room up to a whole step, so the
    // heap sees one request of 32,768 bytes plus the header.
    EXPECT_EQ(heap.requested(), std::vector<std::size_t>{kStep + H});
    EXPECT_EQ(pool->DidAlloc(stream.buffer()), 1);
    // As the request driver does: take the buffer, send it, give it back.
    first = stream.Detach();
    // After Detach the stream no longer owns the buffer, so it has to be given back explicitly.
    stream.FreeBuffer(first);
  }
  EXPECT_EQ(Rooms(pool->Snapshot().freeList), std::vector<void*>{first});

  CPooledResponseStream next;
  next.Write("x", 1);
  EXPECT_EQ(static_cast<void*>(next.buffer()), first);
  // Still the one request of the first stream: the second was served from the free list.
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
    // The letters run on from piece to piece. As 1000 % 26 is 12, neighbouring pieces differ, and
    // a piece copied to the wrong place shows in the memcmp below.
    for (DWORD i = 0; i < kPiece; ++i) piece[i] = static_cast<char>('a' + (written + i) % 26);
    BYTE* before = stream.buffer();
    stream.Write(piece.data(), kPiece);
    expected += piece;
    if (firstBuffer == nullptr) firstBuffer = stream.buffer();
    // Capacity grows in steps of 4,096. Up to 28,672 it fits the first room; the 29th piece brings
    // the length to 29,000 and the capacity to 32,768, which no longer fits beside what the room
    // must also hold, so the content moves to a room of two steps.
    if (before != nullptr && before != stream.buffer()) {
      ++moves;
      EXPECT_EQ(stream.capacity(), kStep) << "moves when it needs the whole room";
    } else if (before != nullptr && moves == 0) {
      EXPECT_LE(stream.capacity(), kLastInPlace);
    }
  }
  EXPECT_EQ(moves, 1);
  // Ten steps of 4,096, the smallest multiple that holds 40,000 bytes.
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
  // From here on the pointer serves as an address and is not read through. DidAlloc answers 1 for
  // a block in use and 0 for one on the free list.
  EXPECT_EQ(pool->DidAlloc(buffer), 0);
  EXPECT_EQ(Rooms(pool->Snapshot().freeList), std::vector<void*>{buffer});
  EXPECT_TRUE(heap.IsLive(buffer)) << "kept by the pool, not handed to the general heap";
  EXPECT_EQ(CountOf(pool), 1u);
}

TEST_F(PooledResponseStreamTest, LentBufferIsNeverGivenToThePool) {
  BYTE message[20] = {};
  {
    CPooledResponseStream stream;
    // The array lives on the stack, so it must not reach the pool's Free. Its 20 bytes count as
    // content at once, without a write.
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
  // Written behind the 4 bytes already there, this needs 32,772 bytes, more than the present room,
  // so the pool has to turn to the failing heap. A short write would grow in place and not get
  // that far.
  std::string big(kStep, 'z');
  EXPECT_THROW(stream.Write(big.data(), kStep), CMemoryException);
  EXPECT_EQ(stream.length(), 4u);
  EXPECT_EQ(stream.capacity(), kGrowBy);
  EXPECT_EQ(std::memcmp(stream.buffer(), "kept", 4), 0);
}

// A transceiver's reply block becomes the response as it is: the driver
// detaches that very block, finds the bytes in place and gives it back to the
// pool, and nothing else is ever allocated.
TEST_F(PooledResponseStreamTest, TakenBlockIsTheResponseItself) {
  constexpr DWORD kReply = 1024 * 1024 + 20;
  auto* block = static_cast<BYTE*>(pool->Alloc(kReply));
  ASSERT_NE(block, nullptr);
  for (DWORD i = 0; i < kReply; ++i) block[i] = static_cast<BYTE>(i * 7);
  // Copied after the Alloc above, so equality at the end shows that taking, detaching and freeing
  // the block asked the heap for nothing more.
  const std::vector<std::size_t> madeBefore = heap.requested();
  {
    CPooledResponseStream stream;
    ASSERT_TRUE(stream.TakeBlock(block, kReply));
    EXPECT_EQ(stream.length(), kReply);
    EXPECT_EQ(stream.position(), kReply);
    EXPECT_EQ(stream.capacity(), pool->GetSize(block));
    EXPECT_EQ(stream.ownsBuffer(), TRUE);
    BYTE* sent = stream.Detach();
    EXPECT_EQ(sent, block) << "no copy on the way out";
    // The NUL lies at index kReply, one past the content, so a block can be taken only if its room
    // is at least one byte longer than the reply.
    EXPECT_EQ(sent[kReply], 0) << "Detach's NUL fits the room";
    bool intact = true;
    for (DWORD i = 0; i < kReply; ++i) intact = intact && sent[i] == static_cast<BYTE>(i * 7);
    EXPECT_TRUE(intact);
    stream.FreeBuffer(sent);
  }
  EXPECT_EQ(heap.requested(), madeBefore);
  EXPECT_EQ(pool->DidAlloc(block), 0);
  EXPECT_EQ(Rooms(pool->Snapshot().freeList), std::vector<void*>{block});
}

TEST_F(PooledResponseStreamTest, StreamDestroyedWithATakenBlockGivesItToThePool) {
  void* block = pool->Alloc(100);
  {
    CPooledResponseStream stream;
    ASSERT_TRUE(stream.TakeBlock(block, 100));
  }
  EXPECT_EQ(pool->DidAlloc(block), 0);
  EXPECT_EQ(Rooms(pool->Snapshot().freeList), std::vector<void*>{block});
}

// Whatever a stream refuses stays the caller's and the stream stays as it was.
TEST_F(PooledResponseStreamTest, BlocksTheStreamCannotTakeAreLeftToTheCaller) {
  void* held = pool->Alloc(10);
  void* freed = pool->Alloc(10);
  pool->Free(freed);
  // The whole room, not the 10 bytes asked for. A reply of this length would leave no byte for the
  // NUL.
  const DWORD room = pool->GetSize(held);
  BYTE foreign[64] = {};
  // This pool draws on the same heap, so its block is genuine memory with a header, yet not one
  // that the shared pool handed out.
  auto* other = new CBlockPoolMalloc(heap);
  other->AddRef();
  void* otherPools = other->Alloc(10);

  struct Row {
    const char* what;
    void* block;
    DWORD length;
    const char* written;  // written into the stream first
  } rows[] = {
      {"null", nullptr, 0, ""},
      {"not a pool block", foreign, 10, ""},
      {"inside a block", static_cast<BYTE*>(held) + 8, 10, ""},
      {"a freed block", freed, 10, ""},
      {"another pool's block", otherPools, 10, ""},
      {"no room for the NUL", held, room, ""},
      {"a stream with content", held, 10, "abc"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CPooledResponseStream stream;
    stream.WriteText(row.written);
    BYTE* before = stream.buffer();
    EXPECT_FALSE(stream.TakeBlock(row.block, row.length));
    EXPECT_EQ(stream.buffer(), before);
    EXPECT_EQ(stream.length(), std::strlen(row.written));
  }
  EXPECT_EQ(pool->DidAlloc(held), 1) << "still the caller's";
  pool->Free(held);
  other->Free(otherPools);
  other->Release();
}

// Outside the extension's lifetime a stream makes the pool itself, and the
// last stream to go takes it down.
TEST(PooledResponseStreamAloneTest, MakesThePoolWhenNoneExists) {
  ASSERT_EQ(sharedPool, nullptr);
  auto stream = std::make_unique<CPooledResponseStream>();
  ASSERT_TRUE(CPooledResponseStream::HasPool());
  // The stream's own reference is the only one, which is why destroying the stream below takes the
  // pool down and sets sharedPool back to null.
  EXPECT_EQ(CountOf(sharedPool), 1u);
  stream->Write("hello", 5);
  EXPECT_EQ(sharedPool->DidAlloc(stream->buffer()), 1);
  stream.reset();
  EXPECT_EQ(sharedPool, nullptr);
}

}  // namespace
