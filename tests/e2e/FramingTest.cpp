// Requests reach the plug-ins unchanged in meaning through the real request
// driver, whatever their payloads start or end with; bodies that break the
// driver's rules are refused, answered with a protocol error, or warned of.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "client/ClientResult.h"
#include "platform/ExitCodes.h"
#include "protocol/ReplyMessage.h"
#include "protocol/RequestFrame.h"
#include "tests/e2e/support/ClientProcess.h"
#include "tests/e2e/support/ItemHostTest.h"

namespace {

using FramingTest = ItemHostTest;

// Bytes put at the end of a payload. A built request closes with a one-byte trailer, so none of
// them is ever the last byte of the body, where it could be lost.
constexpr char kTrimmedEndings[] = {' ', '\r', '\n', '\0'};

// Sends 601 lengths with four endings each, 2404 echoes in all, through one client that holds a
// file and a folder open. The runs of special bytes and the longest payload follow on the same
// handles.
TEST_F(FramingTest, EchoesOfEveryLengthAndEndingComeBackExact) {
  WriteItem("a.txt", "a");
  MakeFolder("f");
  CExchangeClient client(host_.ParsedUrl());
  OpenedItem file;
  OpenedItem folder;
  ASSERT_EQ(client.Open("a.txt", &file), S_OK) << client.LastError();
  ASSERT_EQ(client.Open("f/", &folder), S_OK) << client.LastError();

  // The fixed seed gives the same payloads on every run, so a failing length and ending can be
  // repeated.
  std::mt19937 random(14);
  std::string echoed;
  for (std::size_t length = 0; length <= 600; ++length) {
    for (char ending : kTrimmedEndings) {
      SCOPED_TRACE(testing::Message() << "length " << length << " ending 0x" << std::hex << int(ending));
      std::string payload(length, '\0');
      for (char& c : payload) c = static_cast<char>(random());
      // An empty string has no front or back to set; at length 0 all four endings send the same
      // empty payload.
      if (length > 0) {
        payload.front() = '\0';
        // Set after the front, because at length 1 both are the same byte and the ending has to
        // win.
        payload.back() = ending;
      }
      // Both plug-ins, alternately, so that each sees every length.
      const TransceiverHandle handle = (length + static_cast<unsigned char>(ending)) % 2 ? file.handle : folder.handle;
      // The handle goes by the parity of length plus ending. CR is 13 and odd, while space, LF and
      // 0 are even: at length 4 CR goes to the file and the others to the folder, at length 5 the
      // other way round.
      ASSERT_EQ(client.Echo(handle, payload, &echoed), S_OK) << client.LastError();
      ASSERT_TRUE(echoed == payload);
    }
  }
  // Payloads made of nothing but the bytes that the driver or the framing treat specially.
  for (char special : {' ', '\r', '\n', '\0', '\x10', '\x03', '\x40'}) {
    SCOPED_TRACE(testing::Message() << "all 0x" << std::hex << int(special));
    const std::string payload(300, special);
    ASSERT_EQ(client.Echo(file.handle, payload, &echoed), S_OK) << client.LastError();
    EXPECT_TRUE(echoed == payload);
  }
  // The longest payload allowed, made of spaces throughout, must come back whole; a single space
  // more is refused as a bad payload.
  const std::string longest(kMaxRequestPayload, ' ');
  EXPECT_EQ(client.Echo(file.handle, longest, &echoed), S_OK) << client.LastError();
  EXPECT_TRUE(echoed == longest);
  EXPECT_EQ(client.Echo(file.handle, longest + " ", &echoed), ITEM_E_BAD_PAYLOAD);
  // Still the first connection, so the overlong payload did not cost the client its connection
  // either.
  EXPECT_EQ(client.ConnectionCount(), 1u);
  EXPECT_EQ(client.Close(file.handle), S_OK);
  EXPECT_EQ(client.Close(folder.handle), S_OK);
}

// The three "end" items hold different texts, so a name that lost a space on the way would bring
// back the wrong content instead of passing unnoticed.
TEST_F(FramingTest, NamesAndRangesEndingInTrimmedBytesKeepTheirMeaning) {
  // Items whose names differ only in trailing spaces.
  WriteItem("end", "no space");
  WriteItem("end ", "one space");
  WriteItem("end  ", "two spaces");
  WriteItem("sp /x ", "below a spaced folder");
  const std::string content = PatternBytes(0x3000, 9);
  WriteItem("range.bin", content);
  CExchangeClient client(host_.ParsedUrl());

  for (const char* name : {"end", "end ", "end  ", "sp /x "}) {
    SCOPED_TRACE(testing::Message() << "'" << name << "'");
    std::string data;
    ASSERT_EQ(ReadWholeItem(client, name, &data), S_OK) << client.LastError();
    // The expected text is read from disk under the same name, so the file system has to keep
    // trailing spaces too.
    EXPECT_EQ(data, ReadWholeFile(root_.File(name)));
  }
  std::string listing;
  ASSERT_EQ(ReadWholeItem(client, "sp /", &listing), S_OK) << client.LastError();
  // The line break right after the space shows that the listing kept the end of the name "x ".
  EXPECT_NE(listing.find(" x \n"), std::string::npos) << listing;

  OpenedItem item;
  ASSERT_EQ(client.Open("range.bin", &item), S_OK) << client.LastError();
  // The offsets and lengths are made up of the bytes 0x20, 0x0D, 0x0A and 0 wherever possible. The
  // item is 0x3000 bytes long: 0x1000 bytes from 0x2D00 are cut to 0x300, and the last two ranges
  // start at the end or far past it and give nothing.
  struct Range {
    std::uint64_t offset;
    std::uint32_t length;
  } ranges[] = {{0, 0x20},        {0x20, 0x0A},     {0x0D, 0x0D0A}, {0x0A20, 0x2000},
                {0x2020, 0x0D20}, {0x2D00, 0x1000}, {0x3000, 0x20}, {0x20000000000A0D00ull, 0x20}};
  for (const Range& range : ranges) {
    SCOPED_TRACE(testing::Message() << std::hex << range.offset << "+" << range.length);
    std::string data;
    ASSERT_EQ(client.Read(item.handle, range.offset, range.length, &data), S_OK) << client.LastError();
    // substr throws when the offset lies past the end, hence the test before it. Within the item
    // it shortens the length just as the read does.
    const std::string expected = range.offset < content.size() ? content.substr(range.offset, range.length) : "";
    EXPECT_TRUE(data == expected) << data.size() << " bytes instead of " << expected.size();
  }
  EXPECT_EQ(client.Close(item.handle), S_OK);
}

// Every body is sent twice, first by the library, where status and reply are checked, then from a
// file by kobsrv-client raw, where warning, exit code and output are. One item stays open
// throughout and is read at the end.
TEST_F(FramingTest, BodiesBreakingTheRulesAreRefusedOrAnsweredWithAProtocolError) {
  WriteItem("a.txt", "a");
  CExchangeClient client(host_.ParsedUrl());
  OpenedItem item;
  ASSERT_EQ(client.Open("a.txt", &item), S_OK) << client.LastError();

  std::string zeroFirst = PatternBytes(256, 256);
  // Only the first byte matters here: the body is refused with a page before anything looks for a
  // frame in it.
  zeroFirst[0] = '\0';
  // An echo that a client framed without the trailer, ending on a trimmed byte.
  auto untrailed = [&](char ending) {
    std::string body = BuildEchoRequest(item.handle, std::string("abc") + ending);
    // Takes off the trailer, so that the given ending is the last byte of the body. With 'c'
    // nothing can be trimmed, yet the frame is still bad; only the warning is absent.
    body.pop_back();
    return body;
  };
  std::string lyingLength = BuildEchoRequest(item.handle, "abcd");
  // The header now promises 40 bytes of payload where 4 follow.
  WriteField32(lyingLength.data(), kRequestPayloadLengthOffset, 40);
  std::string otherProtocol = BuildStatRequest(item.handle);
  // The rest of the frame stays valid, so the protocol number alone decides the answer.
  WriteField32(otherProtocol.data(), kRequestProtocolOffset, 2);
  std::string badSignature = BuildStatRequest(item.handle);
  badSignature[3] = 'Y';

  // The three outcomes are an HTTP error page, a 200 with an empty body, and a 200 with a reply to
  // parse. A request cut to 20 bytes still gets a reply naming the bad frame; one cut to 16 bytes,
  // or one with handle 0, gets none.
  enum { kPage400, kNoReply, kReply };
  struct Row {
    const char* what;
    std::string body;
    int answer;
    // Rows with another answer hold S_OK here, which is never looked at.
    HRESULT result;       // of the reply, for kReply
    const char* warning;  // kobsrv-client raw's, or none
  } rows[] = {
      {"256 bytes, the first 0", zeroFirst, kPage400, S_OK, "starts with a 0 byte"},
      {"empty", "", kPage400, S_OK, "the body is empty"},
      {"ends in a space", untrailed(' '), kReply, ITEM_E_BAD_FRAME, "ends in a space, CR or LF"},
      {"ends in CR", untrailed('\r'), kReply, ITEM_E_BAD_FRAME, "ends in a space, CR or LF"},
      {"ends in LF", untrailed('\n'), kReply, ITEM_E_BAD_FRAME, "ends in a space, CR or LF"},
      {"no trailer", untrailed('c'), kReply, ITEM_E_BAD_FRAME, nullptr},
      {"length says more", lyingLength, kReply, ITEM_E_BAD_FRAME, nullptr},
      {"protocol 2", otherProtocol, kReply, ITEM_E_BAD_PROTOCOL, nullptr},
      {"no signature", badSignature, kReply, ITEM_E_BAD_SIGNATURE, nullptr},
      {"unknown kind", BuildRequest(0x55, item.handle, "x "), kReply, ITEM_E_BAD_KIND, nullptr},
      {"read payload short", BuildRequest(ITEM_KIND_READ, item.handle, "12345678"), kReply, ITEM_E_BAD_PAYLOAD,
       nullptr},
      {"open of a missing item", BuildOpenRequest("missing "), kReply, STG_E_FILENOTFOUND, nullptr},
      {"well framed", BuildEchoRequest(item.handle, "hi \r\n"), kReply, S_OK, nullptr},
      {"header only", BuildStatRequest(item.handle).substr(0, 20), kReply, ITEM_E_BAD_FRAME, nullptr},
      {"shorter than a header", BuildStatRequest(item.handle).substr(0, 16), kNoReply, S_OK, nullptr},
      {"no handle", BuildStatRequest(0), kNoReply, S_OK, nullptr},
  };
  CScopedTempDir bodies;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    HttpReply reply;
    // S_OK says only that an HTTP answer came back, and a 400 counts as one, so the status is
    // checked apart below.
    ASSERT_EQ(client.SendRaw(row.body, &reply), S_OK) << client.LastError();
    ParsedReply parsed;
    switch (row.answer) {
      case kPage400:
        EXPECT_EQ(reply.status, 400u);
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the body begins with the heading.
        EXPECT_EQ(reply.body.rfind("<h1>HTTP Error 400</h1>", 0), 0u) << reply.body;
        EXPECT_NE(reply.body.find("<code>ReceiveData</code>"), std::string::npos) << reply.body;
        break;
      case kNoReply:
        EXPECT_EQ(reply.status, 200u);
        EXPECT_EQ(reply.body, "");
        break;
      case kReply:
        EXPECT_EQ(reply.status, 200u);
        ASSERT_EQ(ParseReply(reply.body, &parsed), S_OK) << reply.body.size() << " bytes";
        EXPECT_EQ(parsed.result, row.result) << DescribeResultCode(parsed.result);
        if (Failed(row.result)) {
          EXPECT_EQ(reply.body.size(), kReplyHeaderSize) << "a failure carries no data";
        }
        break;
    }

    bodies.Write("body", row.body);
    const ClientRun raw = RunClient(host_.Url(), {"raw", bodies.File("body")});
    // Compares both ways: a warning that a row does not expect fails as much as a missing one.
    EXPECT_EQ(raw.err.find("warning") != std::string::npos, row.warning != nullptr) << raw.err;
    if (row.warning) {
      EXPECT_NE(raw.err.find(row.warning), std::string::npos) << raw.err;
    }
    // No reply at all is the module refusing the request, as a failure result is.
    const bool refused = row.answer == kNoReply || (row.answer == kReply && Failed(row.result));
    // An error page, a refusal and a success each have their own exit code. "no trailer" and "no
    // handle" both end as refused, "well framed" as success.
    EXPECT_EQ(raw.exitCode, row.answer == kPage400 ? kobsrv::kExitHttpStatus
                            : refused              ? kobsrv::kExitRefused
                                                   : kobsrv::kExitSuccess)
        << raw.err;
    if (row.answer == kPage400) {
      EXPECT_NE(raw.err.find("status 400"), std::string::npos) << raw.err;
    }
    if (row.answer == kReply) {
      EXPECT_NE(raw.out.find(DescribeResultCode(row.result)), std::string::npos) << raw.out;
    }
  }
  // The item stayed open and whole through all of it.
  std::string data;
  // Ten bytes are asked of an item that has one, so the read succeeds with just that byte.
  EXPECT_EQ(client.Read(item.handle, 0, 10, &data), S_OK) << client.LastError();
  EXPECT_EQ(data, "a");
  EXPECT_EQ(client.Close(item.handle), S_OK);
}

}  // namespace
