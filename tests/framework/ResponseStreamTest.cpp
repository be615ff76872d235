/*
 * Exercises CResponseStream as a heap stream that grows by whole steps, as a view of a caller's
 * buffer with step 0, and as a growable stream over a lent block. CountingStream overrides the
 * memory hooks, so the tests can count what the stream allocates, resizes and releases, and can
 * make a chosen request fail. Two further tests go through CCommandServer, whose page writers put
 * their text into the stream that a CRequestContext holds.
 */
#include "framework/ResponseStream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/CommandServer.h"
#include "framework/RequestContext.h"

namespace {

// A heap stream that counts its memory operations and can fail the Nth one.
class CountingStream : public CResponseStream {
 public:
  explicit CountingStream(DWORD growBy) : CResponseStream(growBy) {}
  CountingStream(void* buffer, DWORD size, DWORD growBy) : CResponseStream(buffer, size, growBy) {}
  // Once the base destructor runs, virtual calls no longer reach this class, so the block is
  // released here while FreeBuffer still resolves to the counting override.
  ~CountingStream() override { Close(); }

  void* AllocBuffer(DWORD size) override {
    ++allocs;
    // Allocations and reallocations share one count: failAt 1 hits the first block, 2 the first
    // regrowth. The default 0 matches nothing, as the count is already 1 at the first comparison.
    return ++operations == failAt ? nullptr : CResponseStream::AllocBuffer(size);
  }
  void* ReallocBuffer(void* old, DWORD size) override {
    ++reallocs;
    return ++operations == failAt ? nullptr : CResponseStream::ReallocBuffer(old, size);
  }
  void FreeBuffer(void* block) override {
    ++frees;
    CResponseStream::FreeBuffer(block);
  }

  int allocs = 0, reallocs = 0, frees = 0, operations = 0, failAt = 0;
};

std::string Content(const CResponseStream& s) {
  return std::string(reinterpret_cast<const char*>(s.buffer()), s.length());
}

TEST(ResponseStreamTest, GrowsInWholeSteps) {
  // The capacity is the smallest multiple of 4096 that holds the content. A write of 8193 bytes
  // takes 12288, and 4095 more end exactly there, so that second write must not grow.
  struct Case {
    std::vector<DWORD> writes;
    DWORD capacity;
  } cases[] = {
      {{10}, 4096},          {{10, 4090}, 8192},                   // the need reaches 4100
      {{4096}, 4096},        {{4097}, 8192},     {{9000}, 12288},  // more than two steps, at most three, in one write
      {{8193, 4095}, 12288},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    CountingStream s(4096);
    std::string expected;
    for (DWORD n : c.writes) {
      const std::string piece(n, 'x');
      s.Write(piece.data(), n);
      expected += piece;
    }
    EXPECT_EQ(s.capacity(), c.capacity);
    EXPECT_EQ(Content(s), expected);
    EXPECT_EQ(s.position(), s.length());
  }
}

TEST(ResponseStreamTest, EmptyWritesAllocateNothing) {
  CountingStream s(4096);
  s.Write("abc", 0);
  s.WriteText("");
  s.WriteText(nullptr);
  EXPECT_EQ(s.allocs, 0);
  EXPECT_EQ(s.buffer(), nullptr);
  EXPECT_EQ(s.length(), 0u);
}

TEST(ResponseStreamTest, DetachAppendsNulAndHandsOverTheBuffer) {
  CountingStream empty(4096);
  // An empty stream hands over null instead of allocating a block just for the NUL.
  EXPECT_EQ(empty.Detach(), nullptr);
  EXPECT_EQ(empty.allocs, 0);

  CountingStream s(4096);
  const std::string full(4096, 'a');
  s.Write(full.data(), 4096);  // position == capacity: the NUL needs one more step
  // Read before Detach, which sets the length back to 0; the NUL is not part of it.
  const DWORD length = s.length();
  BYTE* taken = s.Detach();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(length, 4096u);
  EXPECT_EQ(taken[4096], 0);
  EXPECT_EQ(s.reallocs, 1);
  EXPECT_EQ(s.buffer(), nullptr);
  EXPECT_EQ(s.capacity(), 0u);
  EXPECT_EQ(s.length(), 0u);
  EXPECT_EQ(s.growBy(), 4096u);
  // After Detach the caller owns the block, and gives it back through the hook that matches its
  // allocation.
  s.FreeBuffer(taken);

  // The stream can grow again afterwards.
  s.WriteText("again");
  EXPECT_EQ(Content(s), "again");
}

TEST(ResponseStreamTest, ResetKeepsTheBuffer) {
  CountingStream s(4096);
  s.WriteText("first text");
  BYTE* before = s.buffer();
  s.Reset();
  EXPECT_EQ(s.length(), 0u);
  // Shorter than the first text, so leftover bytes of it would show if Reset had not set the
  // length back.
  s.WriteText("xy");
  EXPECT_EQ(s.buffer(), before);
  EXPECT_EQ(s.allocs, 1);
  EXPECT_EQ(Content(s), "xy");
}

TEST(ResponseStreamTest, FixedViewOfACallersBuffer) {
  char message[20];
  for (int i = 0; i < 20; ++i) message[i] = static_cast<char>('a' + i);
  CountingStream view(message, sizeof message, 0);
  // With step 0 the lent bytes count as content at once, while the position for writing is still
  // at the first of them.
  EXPECT_EQ(view.length(), 20u);
  EXPECT_EQ(view.position(), 0u);

  CountingStream out(4096);
  out.WriteText(">");
  out.AppendStream(view);
  EXPECT_EQ(Content(out), ">" + std::string(message, 20));

  view.Close();
  EXPECT_EQ(view.frees, 0);  // the lender's buffer is never released
  EXPECT_THROW(view.Write("z", 1), CMemoryException);
}

TEST(ResponseStreamTest, FixedViewRefusesWritesPastItsEnd) {
  char message[20] = {};
  CountingStream view(message, sizeof message, 0);
  const std::string fits(20, 'q');
  // Writing starts at 0 and fills the view exactly; the 21st byte would need growth, which step 0
  // rules out.
  view.Write(fits.data(), 20);
  EXPECT_THROW(view.Write("z", 1), CMemoryException);
  EXPECT_EQ(std::string(message, 20), fits);
  EXPECT_THROW(view.Detach(), CMemoryException);  // the NUL has no room
}

TEST(ResponseStreamTest, DetachOfAFreshFixedViewWritesOverItsFirstByte) {
  char message[4] = {'a', 'b', 'c', 'd'};
  CResponseStream view(message, sizeof message, 0);
  // The NUL goes to the position, which is 0 here, and not behind the four bytes that count as
  // content.
  EXPECT_EQ(view.Detach(), reinterpret_cast<BYTE*>(message));
  EXPECT_EQ(message[0], '\0');
  EXPECT_EQ(message[1], 'b');
}

TEST(ResponseStreamTest, CloseReleasesAndStopsGrowth) {
  CountingStream s(4096);
  s.WriteText("abc");
  s.Close();
  EXPECT_EQ(s.frees, 1);
  EXPECT_EQ(s.buffer(), nullptr);
  EXPECT_EQ(s.growBy(), 0u);
  EXPECT_THROW(s.WriteText("x"), CMemoryException);
}

TEST(ResponseStreamTest, FailedGrowthKeepsContent) {
  for (int failAt : {1, 2}) {
    SCOPED_TRACE(failAt);
    CountingStream s(4096);
    s.failAt = failAt;
    const std::string first(100, 'f');
    if (failAt == 1) {
      EXPECT_THROW(s.Write(first.data(), 100), CMemoryException);
      EXPECT_EQ(s.buffer(), nullptr);
      EXPECT_EQ(s.length(), 0u);
      continue;
    }
    s.Write(first.data(), 100);
    const std::string big(5000, 'b');
    // The need of 5100 bytes makes this the second memory operation. Its failure must leave the
    // old block, capacity and length as they were.
    EXPECT_THROW(s.Write(big.data(), 5000), CMemoryException);
    EXPECT_EQ(s.capacity(), 4096u);
    EXPECT_EQ(Content(s), first);
  }
}

TEST(ResponseStreamTest, GrowableStreamOverALentBlockMovesIt) {
  // The block has to come from malloc, since growth resizes it and the test ends by passing it to
  // std::free.
  void* block = std::malloc(8);
  CResponseStream s(block, 8, 16);
  EXPECT_EQ(s.length(), 0u);
  s.WriteText("0123456789");  // grows past the lent 8 bytes
  // Steps count from the lent size: 8 + 16 = 24 holds the ten characters and later the NUL.
  EXPECT_EQ(s.capacity(), 24u);
  EXPECT_FALSE(s.ownsBuffer());
  BYTE* back = s.Detach();  // the (possibly moved) block returns to its lender
  EXPECT_STREQ(reinterpret_cast<char*>(back), "0123456789");
  std::free(back);
}

TEST(ResponseStreamTest, TextLargerThan32BitsIsRefused) {
  CountingStream s(4096);
  s.WriteText("abc");
  // In 32 bits 3 + 0xFFFFFFFF wraps to 2, which would seem to fit. The refusal must come before
  // any copying, as the source is far shorter than the stated size.
  EXPECT_THROW(s.Write("x", 0xFFFFFFFFu), CMemoryException);
  EXPECT_EQ(Content(s), "abc");
}

TEST(HtmlPageTest, DefaultPageLayout) {
  CCommandServer server('&');
  CRequestContext ctx(nullptr);
  ctx.stream = new CResponseStream(4096);
  server.WriteHtmlContentType(&ctx);
  server.WriteHtmlHead(&ctx);
  ctx.stream->WriteText("text");
  server.WriteHtmlEnd(&ctx);
  // The 25 bytes are the Content-Type line with its CR LF; the HTML that follows in the same
  // stream is not counted.
  EXPECT_EQ(ctx.headerLength, 25u);
  EXPECT_EQ(Content(*ctx.stream),
            "Content-Type: text/html\r\n"
            "<html><head><title>Default MFC Web Server Extension</title></head><body>text</body></html>");
}

// The inner scope closes before std::exit, which does not destroy automatic objects, so the child
// also covers the destruction of the server and of a context without a stream.
TEST(HtmlPageTest, HeadAndEndNeedNoStream) {
  // In a child process, so that touching the missing stream fails this
  // expectation rather than ending the whole test program.
  EXPECT_EXIT(
      {
        {
          CCommandServer server('&');
          CRequestContext ctx(nullptr);
          server.WriteHtmlHead(&ctx);
          server.WriteHtmlEnd(&ctx);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
