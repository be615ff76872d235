// The native plug-in loaded from its built library and driven as the module
// drives it: files read whole, names that must not reach a file, damaged
// requests, and requests that pass the request driver's trimming.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <random>

#include "plugins/KobSrvItem/KobSrvItem.h"
#include "protocol/RequestFrame.h"
#include "tests/plugins/support/ItemPluginFixture.h"

namespace {

// The bytes depend on the size and seed alone, so a failing case repeats with the same data.
// Masking to the low eight bits lets every byte value turn up, NUL and the frame's escape byte
// included.
std::string Bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

class NativePluginTest : public ItemPluginFixture {};

TEST_F(NativePluginTest, VersionIsReportedAndCarriedInEveryReply) {
  std::uint32_t version = 0;
  EXPECT_EQ(nativeVersion_("KOBSrvItem.dll", &version), S_OK);
  EXPECT_EQ(version, kKobSrvItemVersion);
  // A null place for the version must come back as E_POINTER, not as a crash inside the library.
  EXPECT_EQ(nativeVersion_("KOBSrvItem.dll", nullptr), E_POINTER);

  root_.WriteFile("a.txt", "abc");
  TransceiverPtr item;
  EXPECT_EQ(Open("a.txt", &item).parsed.version, version);  // Open also checks it
  ASSERT_TRUE(item);
  // 0x55 is a kind the plug-in does not know. Its refusal must still carry the version, the
  // request's handle and the request's kind with the reply bit set, so a client can match even an
  // error to what it sent.
  for (std::uint32_t kind : {ITEM_KIND_STAT, ITEM_KIND_READ, ITEM_KIND_ECHO, 0x55u}) {
    SCOPED_TRACE(kind);
    const std::string payload = kind == ITEM_KIND_READ ? ReadRequestPayload(0, 3) : "";
    const ExchangeOutcome reply = Exchange(item.get(), BuildRequest(kind, 9, payload));
    ASSERT_TRUE(reply.replied);
    EXPECT_EQ(reply.parsed.version, version);
    EXPECT_EQ(reply.parsed.kind, kind | kReplyKindBit);
    EXPECT_EQ(reply.parsed.handle, 9u);
  }
}

TEST_F(NativePluginTest, FilesAreReadWholeByteForByte) {
  // The sizes sit on the edges of the read loop: no read at all, a single byte, exactly one full
  // read, a second read for one last byte, and a length of 3,145,735 bytes that is no round
  // number.
  const std::size_t sizes[] = {0, 1, kMaxReadLength, kMaxReadLength + 1, 3 * 1024 * 1024 + 7};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string content = Bytes(size, static_cast<unsigned>(size));
    root_.WriteFile("item.bin", content);
    TransceiverPtr item;
    const ExchangeOutcome open = Open("item.bin", &item);
    ASSERT_TRUE(open.replied);
    EXPECT_EQ(open.parsed.kind, EXCHANGE_OPEN_REPLY);
    EXPECT_EQ(open.parsed.result, S_OK);
    ASSERT_EQ(open.parsed.payload.size(), kStatRecordSize);
    // The size assertion above has to come first, because the record is decoded straight from the
    // payload's bytes.
    const ItemStat stat = ReadItemStat(reinterpret_cast<const unsigned char*>(open.parsed.payload.data()));
    EXPECT_EQ(stat.size, size);
    EXPECT_EQ(stat.type, ITEM_TYPE_FILE);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary data.
    EXPECT_TRUE(ReadAll(item.get(), stat.size) == content);
  }
}

TEST_F(NativePluginTest, StatGivesSizeAndModificationTime) {
  root_.WriteFile("a.txt", "12345");
  // The first entry is the access time and the second the modification time. They differ only in
  // nanoseconds, 0 against 250, so a plug-in that reported the access time would fail on
  // mtimeNanos.
  const struct timespec times[2] = {{1000000000, 0}, {1000000000, 250}};
  ASSERT_EQ(utimensat(AT_FDCWD, (root_.Path() + "/a.txt").c_str(), times, 0), 0);
  TransceiverPtr item;
  ASSERT_TRUE(Open("a.txt", &item).replied);
  const ExchangeOutcome reply = Exchange(item.get(), BuildRequest(ITEM_KIND_STAT, 1, ""));
  ASSERT_EQ(reply.parsed.payload.size(), kStatRecordSize);
  const ItemStat stat = ReadItemStat(reinterpret_cast<const unsigned char*>(reply.parsed.payload.data()));
  EXPECT_EQ(stat.size, 5u);
  EXPECT_EQ(stat.mtimeSeconds, 1000000000);
  EXPECT_EQ(stat.mtimeNanos, 250u);
  EXPECT_EQ(stat.type, ITEM_TYPE_FILE);
}

TEST_F(NativePluginTest, ReadsAreCappedAndStopAtTheEnd) {
  constexpr std::size_t kSize = kMaxReadLength + 100000;
  // What clients asked for when a read carried at most 61,440 bytes.
  constexpr std::uint32_t kEarlierLargestRead = 61440;
  const std::string content = Bytes(kSize, 1);
  root_.WriteFile("a.bin", content);
  TransceiverPtr item;
  ASSERT_TRUE(Open("a.bin", &item).replied);
  struct Row {
    std::uint64_t offset;
    std::uint32_t length;
    std::size_t expected;
  } rows[] = {
      {0, 0xFFFFFFFFu, kMaxReadLength},
      {3, kMaxReadLength + 1, kMaxReadLength},
      {1, kMaxReadLength, kMaxReadLength},
      {7, kEarlierLargestRead, kEarlierLargestRead},
      {kSize - kEarlierLargestRead + 1, kEarlierLargestRead, kEarlierLargestRead - 1},
      {kSize - 10, 100, 10},
      {kSize, 10, 0},
      {5, 0, 0},
      {~0ull, 10, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.offset);
    const ExchangeOutcome reply =
        Exchange(item.get(), BuildRequest(ITEM_KIND_READ, 1, ReadRequestPayload(row.offset, row.length)));
    ASSERT_TRUE(reply.replied);
    EXPECT_EQ(reply.parsed.result, S_OK);
    ASSERT_EQ(reply.parsed.payload.size(), row.expected);
    if (row.expected > 0) {
      EXPECT_TRUE(reply.parsed.payload == std::string_view(content).substr(row.offset, row.expected));
    }
  }
}

TEST_F(NativePluginTest, NamesAreCheckedBeforeAnyFileIsRead) {
  // A second scratch folder stands next to the root, so a link that is wrongly followed would
  // reach a real, readable file and the open would succeed.
  CScratchFolder outside;
  outside.WriteFile("secret.txt", "secret");
  root_.WriteFile("a.txt", "a");
  root_.MakeFolder("sub");
  root_.WriteFile("sub/b.txt", "b");
  root_.MakeLink("inside", "sub/b.txt");
  root_.MakeLink("outside", outside.Path() + "/secret.txt");
  root_.MakeLink("outdir", outside.Path());
  // A relative target is resolved from the folder that holds the link. From sub, the first ..
  // leads to the root and the second to the temporary directory, where the outside folder is found
  // by the last part of its path.
  root_.MakeLink("sub/escape", "../../" + outside.Path().substr(outside.Path().rfind('/') + 1) + "/secret.txt");
  root_.MakeLink("dangling", "nowhere");
  // Opening a pipe for reading normally waits for a writer. None ever comes here, so a plug-in
  // that opened it in the plain way before looking at its type would hang the test.
  ASSERT_EQ(mkfifo((root_.Path() + "/pipe").c_str(), 0600), 0);

  // Links are judged by where they lead: inside is served, while outside, outdir and sub/escape
  // are refused. An absolute name is refused even when it points at a file in the root, and sub/..
  // is refused although it only leads back to the root. The name with a NUL is given its length of
  // 23, since a C string would end after a.txt, a file that exists.
  struct Row {
    std::string name;
    HRESULT expected;
  } rows[] = {
      {"a.txt", S_OK},
      {"sub/b.txt", S_OK},
      {"inside", S_OK},
      {"../a.txt", ITEM_E_OUTSIDE_ROOT},
      {"sub/../../a.txt", ITEM_E_OUTSIDE_ROOT},
      {"sub/..", ITEM_E_OUTSIDE_ROOT},
      {"/etc/passwd", ITEM_E_OUTSIDE_ROOT},
      {root_.Path() + "/a.txt", ITEM_E_OUTSIDE_ROOT},
      {"outside", ITEM_E_OUTSIDE_ROOT},
      {"outdir/secret.txt", ITEM_E_OUTSIDE_ROOT},
      {"sub/escape", ITEM_E_OUTSIDE_ROOT},
      {"missing.txt", STG_E_FILENOTFOUND},
      {"dangling", STG_E_FILENOTFOUND},
      {"a.txt/x", STG_E_FILENOTFOUND},
      {"sub", ITEM_E_IS_FOLDER},
      {"pipe", ITEM_E_NOT_REGULAR},
      {"", STG_E_INVALIDNAME},
      {std::string("a.txt\0/../../etc/passwd", 23), STG_E_INVALIDNAME},
      {"a\x01", STG_E_INVALIDNAME},
      {"./a.txt", STG_E_INVALIDNAME},
      {"sub//b.txt", STG_E_INVALIDNAME},
      {std::string(kMaxItemNameLength + 1, 'x'), STG_E_INVALIDNAME},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TransceiverPtr item;
    const ExchangeOutcome open = Open(row.name, &item);
    if (row.expected == S_OK) {
      EXPECT_TRUE(open.replied);
      EXPECT_EQ(open.parsed.result, S_OK);
    } else {
      // No reply: the module closes the transceiver and answers with the code.
      EXPECT_FALSE(open.replied);
      EXPECT_EQ(open.result, row.expected) << std::hex << open.result;
      // Open hands over the transceiver only after a reply, so the pointer must still be empty
      // here.
      EXPECT_FALSE(item);
    }
  }
}

TEST_F(NativePluginTest, DamagedRequestsGetAProtocolErrorAndNoData) {
  root_.WriteFile("a.txt", "abc");
  TransceiverPtr item;
  ASSERT_TRUE(Open("a.txt", &item).replied);
  const std::string read = BuildRequest(ITEM_KIND_READ, 4, ReadRequestPayload(0, 0x20202020u));

  auto withByte = [](std::string body, std::size_t at, char value) {
    body[at] = value;
    return body;
  };
  std::string tooLong = read;
  WriteField32(tooLong.data(), kRequestPayloadLengthOffset, kMaxRequestPayload + 1);
  std::string longerThanSent = read;
  WriteField32(longerThanSent.data(), kRequestPayloadLengthOffset, kReadPayloadSize + 1);
  const std::size_t firstEscape = read.find(static_cast<char>(kFrameEscape), kRequestTailOffset);

  struct Row {
    const char* what;
    std::string body;
    HRESULT expected;
  } rows[] = {
      // A client that left out the trailer: the driver turns the spaces that
      // end the length field into NUL, and the frame no longer adds up.
      {"no trailer", read.substr(0, read.size() - 1), ITEM_E_BAD_FRAME},
      {"signature", withByte(read, 0, 'X'), ITEM_E_BAD_SIGNATURE},
      {"protocol", withByte(read, kRequestProtocolOffset, 2), ITEM_E_BAD_PROTOCOL},
      {"length too large", tooLong, ITEM_E_BAD_PAYLOAD},
      {"length differs", longerThanSent, ITEM_E_BAD_FRAME},
      {"broken escape", withByte(read, firstEscape + 1, 'A'), ITEM_E_BAD_FRAME},
      {"no tail", read.substr(0, kRequestTailOffset), ITEM_E_BAD_FRAME},
      {"short read payload", BuildRequest(ITEM_KIND_READ, 4, ReadRequestPayload(0, 3).substr(0, 11)),
       ITEM_E_BAD_PAYLOAD},
      {"unknown kind", BuildRequest(0x55, 4, ""), ITEM_E_BAD_KIND},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ExchangeOutcome reply = Exchange(item.get(), row.body);
    ASSERT_TRUE(reply.replied);
    EXPECT_EQ(reply.parsed.result, row.expected) << std::hex << reply.parsed.result;
    EXPECT_EQ(reply.parsed.kind, ReadField32(row.body.data(), kRequestKindOffset) | kReplyKindBit);
    EXPECT_TRUE(reply.parsed.payload.empty());
  }
  // The item is still there for a good request.
  EXPECT_EQ(Exchange(item.get(), BuildRequest(ITEM_KIND_READ, 4, ReadRequestPayload(0, 3))).parsed.payload, "abc");

  // A damaged open is refused without a reply, like any failed open.
  TransceiverPtr fresh = NewTransceiver(kNative);
  const std::string open = BuildRequest(ITEM_KIND_OPEN, 0, "a.txt ");
  const ExchangeOutcome refused = Exchange(fresh.get(), open.substr(0, open.size() - 1));
  EXPECT_FALSE(refused.replied);
  EXPECT_EQ(refused.result, ITEM_E_BAD_FRAME);
}

TEST_F(NativePluginTest, RequestsOutOfOrderAreRefused) {
  root_.WriteFile("a.txt", "abc");
  TransceiverPtr fresh = NewTransceiver(kNative);
  // Before an open, stat and read are answered with a reply that holds the error, and the refusals
  // must leave the transceiver fit for the open that follows.
  for (std::uint32_t kind : {ITEM_KIND_STAT, ITEM_KIND_READ}) {
    SCOPED_TRACE(kind);
    const std::string payload = kind == ITEM_KIND_READ ? ReadRequestPayload(0, 3) : "";
    EXPECT_EQ(Exchange(fresh.get(), BuildRequest(kind, 1, payload)).parsed.result, ITEM_E_NOT_OPEN);
  }
  ASSERT_TRUE(Exchange(fresh.get(), BuildRequest(ITEM_KIND_OPEN, 0, "a.txt")).replied);
  // A second open is refused even for the same name, and without a reply, as other failed opens
  // are.
  const ExchangeOutcome again = Exchange(fresh.get(), BuildRequest(ITEM_KIND_OPEN, 0, "a.txt"));
  EXPECT_FALSE(again.replied);
  EXPECT_EQ(again.result, ITEM_E_ALREADY_OPEN);
}

TEST_F(NativePluginTest, EveryPayloadPassesTheRequestDriverUnchanged) {
  root_.WriteFile("a.txt", "abc");
  TransceiverPtr item;
  ASSERT_TRUE(Open("a.txt", &item).replied);
  const char endings[] = {' ', '\r', '\n', '\0', static_cast<char>(kFrameEscape)};
  // Lengths up to 600 cross the step from 255 to 256, where the length no longer fits one byte. At
  // length 0 the five endings give the same empty payload.
  for (std::size_t length = 0; length <= 600; ++length) {
    for (char ending : endings) {
      std::string payload = Bytes(length, static_cast<unsigned>(length));
      if (length > 0) {
        // The front is set before the back, so a payload of one byte holds the ending and not the
        // NUL.
        payload.front() = '\0';
        payload.back() = ending;
      }
      const std::string body = BuildRequest(ITEM_KIND_ECHO, 3, payload);
      // These two checks state what the frame promises: the body does not begin with NUL, and its
      // last byte is none that the driver would trim.
      ASSERT_NE(body.front(), '\0');
      ASSERT_TRUE(body.back() != ' ' && body.back() != '\r' && body.back() != '\n' && body.back() != '\0');
      const ExchangeOutcome reply = Exchange(item.get(), body);
      ASSERT_TRUE(reply.replied);
      ASSERT_EQ(reply.parsed.result, S_OK) << length;
      ASSERT_TRUE(reply.parsed.payload == payload) << "length " << length << " ending " << int(ending);
    }
  }
}

TEST_F(NativePluginTest, NoMemoryForAReplyIsAFailureWithoutReply) {
  root_.WriteFile("a.txt", "abc");
  TransceiverPtr item;
  ASSERT_TRUE(Open("a.txt", &item).replied);
  // The item is opened first because that open needs memory for its own reply. The switch affects
  // only the allocator passed with each exchange, so a new transceiver can still be made below. It
  // needs no reset, as each test gets its own fixture object.
  allocator_.FailAllocations(true);
  const ExchangeOutcome read = Exchange(item.get(), BuildRequest(ITEM_KIND_READ, 1, ReadRequestPayload(0, 3)));
  EXPECT_FALSE(read.replied);
  EXPECT_EQ(read.result, E_OUTOFMEMORY);
  TransceiverPtr fresh = NewTransceiver(kNative);
  const ExchangeOutcome open = Exchange(fresh.get(), BuildRequest(ITEM_KIND_OPEN, 0, "a.txt"));
  EXPECT_FALSE(open.replied);
  EXPECT_EQ(open.result, E_OUTOFMEMORY);
}

}  // namespace
