#include "host/ResponseWriter.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

// Records what the writer sends; can refuse to send or to keep the connection.
class FakeChannel : public IResponseChannel {
 public:
  // Counts the call before it can fail, so a refused send shows in the count too. The bytes are
  // copied to wire, while sent keeps bare addresses that are meant for comparing, not for reading
  // later.
  bool SendAll(std::span<const boost::asio::const_buffer> buffers) override {
    ++sends;
    if (failSends) return false;
    for (const auto& b : buffers) {
      wire.append(static_cast<const char*>(b.data()), b.size());
      sent.push_back(b.data());
    }
    return true;
  }
  bool CanKeepAlive() override { return keepAlive; }

  std::string wire;
  std::vector<const void*> sent;  // where each buffer handed over lay
  int sends = 0;
  bool failSends = false;
  bool keepAlive = true;
};

// What the module does: a header call (unless `noHeader`) and then writes.
struct ModuleOutput {
  const char* statusLine = "200 OK";
  // Just a pointer: text built at run time must live in a named string that outlasts the case
  // using it. Null and "" are both accepted as header text.
  const char* headerText = nullptr;
  bool noHeader = false;
  std::vector<std::string> writes;
  // Handed to Finish with succeeded. Where the module wrote nothing, a failure gives a 500 page
  // even if this is 0.
  unsigned moduleStatus = 0;
  bool succeeded = true;
};

struct Outcome {
  std::string wire;  // with the Date line taken out
  bool keepAlive = false;
  int sends = 0;
};

// Plays one whole response and returns its bytes. Each header call and write is expected to
// succeed, including writes whose bytes are later dropped, such as a body after 204.
Outcome Serve(const ModuleOutput& module, unsigned minorVersion = 1, bool head = false, bool channelKeepAlive = true) {
  FakeChannel channel;
  channel.keepAlive = channelKeepAlive;
  CResponseWriter writer(channel);
  writer.Begin(minorVersion, head, true);
  if (!module.noHeader) {
    EXPECT_TRUE(writer.SendHeader(module.statusLine, module.headerText));
  }
  for (const auto& w : module.writes) {
    EXPECT_TRUE(writer.Write(w.data(), w.size()));
  }
  // These buffers go onto the wire without SendAll, so the send count covers only what the writer
  // sent by itself.
  for (const auto& b : writer.Finish(module.moduleStatus, module.succeeded)) {
    channel.wire.append(static_cast<const char*>(b.data()), b.size());
  }
  Outcome run;
  // The date changes from run to run, so it is removed before an exact compare.
  run.wire = std::regex_replace(channel.wire, std::regex("Date: [A-Za-z0-9,: ]+ GMT\r\n"), "");
  run.keepAlive = writer.KeepAlive();
  run.sends = channel.sends;
  return run;
}

// The start of a plain 200 response once Serve has taken out the date. It says HTTP/1.1 even where
// the request was HTTP/1.0.
const std::string kHead = "HTTP/1.1 200 OK\r\nServer: kobsrv-host\r\n";

TEST(ResponseWriterTest, HeldResponsesGoWithContentLength) {
  struct Case {
    const char* name;
    ModuleOutput module;
    std::string expected;
  } cases[] = {
      {"header text, empty line, body",
       {"200 OK", "Content-Type: text/html\r\n", false, {"\r\n", "<p>"}},
       kHead + "Content-Type: text/html\r\nContent-Length: 3\r\n\r\n<p>"},
      {"empty line and body in one write",
       {"200 OK", "", false, {"\r\nbody"}},
       kHead + "Content-Length: 4\r\n\r\nbody"},
      {"null header text, nothing written", {"200 OK", nullptr, false, {}}, kHead + "Content-Length: 0\r\n\r\n"},
      {"null header text, then body",
       {"200 OK", nullptr, false, {"ab", "cd"}},
       kHead + "Content-Length: 4\r\n\r\nabcd"},
      {"last header line without CR LF",
       {"200 OK", "X-A: 1", false, {"\r\n", "ab"}},
       kHead + "X-A: 1\r\nContent-Length: 2\r\n\r\nab"},
      {"header lines written after the text",
       {"200 OK", "X-A: 1\r\n", false, {"X-B: 2\r\n\r\n", "ab"}},
       kHead + "X-A: 1\r\nX-B: 2\r\nContent-Length: 2\r\n\r\nab"},
      {"framing fields of the module are the host's",
       {"200 OK", "Transfer-Encoding: chunked\r\nKeep-Alive: 5\r\nContent-Length: 99\r\nX-A: 1\r\n", false, {"\r\nab"}},
       kHead + "X-A: 1\r\nContent-Length: 2\r\n\r\nab"},
      {"a line split between writes",
       {"200 OK", "X-A: 1\r\n", false, {"X-", "B: ", "2\r", "\n\r\nab"}},
       kHead + "X-A: 1\r\nX-B: 2\r\nContent-Length: 2\r\n\r\nab"},
      {"a CR inside a line is dropped",
       {"200 OK", "X-A: 1\r2\r\n", false, {"\r\n"}},
       kHead + "X-A: 12\r\nContent-Length: 0\r\n\r\n"},
      {"malformed header lines are dropped",
       {"200 OK", "no colon\r\n: x\r\n folded\r\nX-A: 1\r\n", false, {"\r\n"}},
       kHead + "X-A: 1\r\nContent-Length: 0\r\n\r\n"},
      {"status line cut at a line break",
       {"404 Not Found\r\nX-Evil: 1", nullptr, false, {}},
       "HTTP/1.1 404 Not Found\r\nServer: kobsrv-host\r\nContent-Length: 0\r\n\r\n"},
      {"status line that is not a status",
       {"abc", nullptr, false, {}},
       "HTTP/1.1 500 Internal Server Error\r\nServer: kobsrv-host\r\nContent-Length: 0\r\n\r\n"},
      {"status code alone",
       {"413", nullptr, false, {}},
       "HTTP/1.1 413 \r\nServer: kobsrv-host\r\nContent-Length: 0\r\n\r\n"},
      {"body without a status line", {nullptr, nullptr, true, {"xy"}}, kHead + "Content-Length: 2\r\n\r\nxy"},
      {"nothing at all, the module set 500",
       {nullptr, nullptr, true, {}, 500, false},
       "HTTP/1.1 500 Internal Server Error\r\nServer: kobsrv-host\r\nContent-Length: 0\r\n\r\n"},
      {"nothing at all, failed without a status",
       {nullptr, nullptr, true, {}, 0, false},
       "HTTP/1.1 500 Internal Server Error\r\nServer: kobsrv-host\r\nContent-Length: 0\r\n\r\n"},
      {"no body after 204",
       {"204 No Content", "", false, {"\r\nxyz"}},
       "HTTP/1.1 204 No Content\r\nServer: kobsrv-host\r\n\r\n"},
      {"the module's own server line",
       {"200 OK", "Server: mine\r\n", false, {"\r\n"}},
       "HTTP/1.1 200 OK\r\nServer: mine\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome run = Serve(c.module);
    EXPECT_EQ(run.wire, c.expected);
    EXPECT_EQ(run.sends, 0) << "a held response leaves in the caller's one write";
    EXPECT_TRUE(run.keepAlive);
  }
}

TEST(ResponseWriterTest, ConnectionFollowsRequestModuleAndChannel) {
  ModuleOutput plain{"200 OK", "", false, {"\r\nab"}};
  ModuleOutput closing{"200 OK", "Connection: close\r\n", false, {"\r\nab"}};
  struct Case {
    const char* name;
    ModuleOutput module;
    unsigned minor;
    bool head;
    bool channelKeepAlive;
    std::string expected;
    bool keepAlive;
  } cases[] = {
      {"HTTP/1.0 kept", plain, 0, false, true, kHead + "Content-Length: 2\r\nConnection: keep-alive\r\n\r\nab", true},
      {"module asks to close", closing, 1, false, true, kHead + "Content-Length: 2\r\nConnection: close\r\n\r\nab",
       false},
      {"channel cannot keep", plain, 1, false, false, kHead + "Content-Length: 2\r\nConnection: close\r\n\r\nab",
       false},
      {"HEAD gets no body", plain, 1, true, true, kHead + "\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome run = Serve(c.module, c.minor, c.head, c.channelKeepAlive);
    EXPECT_EQ(run.wire, c.expected);
    EXPECT_EQ(run.keepAlive, c.keepAlive);
  }
}

TEST(ResponseWriterTest, LargeBodiesStream) {
  const std::string big(CResponseWriter::kHoldLimit + 1, 'x');
  const std::string more = "tail";
  const std::string length = "Content-Length: " + std::to_string(big.size() + 4) + "\r\n";
  char size[16];
  std::snprintf(size, sizeof size, "%zx", big.size());
  struct Case {
    const char* name;
    ModuleOutput module;
    unsigned minor;
    std::string expected;
    bool keepAlive;
  } cases[] = {
      {"chunked",
       {"200 OK", "", false, {"\r\n", big, more}},
       1,
       kHead + "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + big + "\r\n4\r\ntail\r\n0\r\n\r\n",
       true},
      {"held bytes lead the first chunk",
       {"200 OK", "", false, {"\r\nab", big}},
       1,
       kHead + "Transfer-Encoding: chunked\r\n\r\n" +
           [&] {
             char s[16];
             std::snprintf(s, sizeof s, "%zx", big.size() + 2);
             return std::string(s);
           }() +
           "\r\nab" + big + "\r\n0\r\n\r\n",
       true},
      {"module's length",
       {"200 OK", length.c_str(), false, {"\r\n", big, more, "extra"}},
       1,
       kHead + "Content-Length: " + std::to_string(big.size() + 4) + "\r\n\r\n" + big + more,
       true},
      {"HTTP/1.0 until close",
       {"200 OK", "", false, {"\r\n", big}},
       0,
       kHead + "Connection: close\r\n\r\n" + big,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome run = Serve(c.module, c.minor);
    // Only the start is shown: the bodies are large.
    EXPECT_TRUE(run.wire == c.expected) << run.wire.size() << " bytes: " << run.wire.substr(0, 120);
    EXPECT_EQ(run.keepAlive, c.keepAlive);
  }
}

// Once the writes reach the announced length, the response leaves inside that Write and nothing
// remains for Finish. With a length of 5, "he" is held and "llo" triggers the send.
TEST(ResponseWriterTest, BodyOfTheModulesLengthLeavesAtOnceFromTheModulesBuffer) {
  const std::string large(3 * CResponseWriter::kHoldLimit, 'y');
  const std::string largeLength = "Content-Length: " + std::to_string(large.size()) + "\r\n";
  struct Case {
    const char* name;
    const char* headerText;
    std::vector<std::string> writes;
    std::size_t completing;  // the write that completes the body
    // For "\r\nhello" the body starts 2 bytes into the write, after the empty line.
    std::size_t offset;      // where in it the bytes sent from it start
    std::string body;
  } cases[] = {
      {"in one write", "Content-Length: 5\r\n", {"\r\n", "hello"}, 1, 0, "hello"},
      {"with the empty line", "Content-Length: 5\r\n", {"\r\nhello"}, 0, 2, "hello"},
      {"held pieces and the one that completes it", "Content-Length: 5\r\n", {"\r\n", "he", "llo"}, 2, 0, "hello"},
      {"bytes past the length are not sent", "Content-Length: 5\r\n", {"\r\n", "hello", "extra"}, 1, 0, "hello"},
      {"past the hold", largeLength.c_str(), {"\r\n", large}, 1, 0, large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChannel channel;
    CResponseWriter writer(channel);
    writer.Begin(1, false, true);
    ASSERT_TRUE(writer.SendHeader("200 OK", c.headerText));
    // Taken by reference, since a copy of the string would lie at another address and the compare
    // below would fail.
    for (const auto& w : c.writes) ASSERT_TRUE(writer.Write(w.data(), w.size()));
    EXPECT_EQ(channel.sends, 1) << "head and body in one gathered write";
    // The last piece went from the module's own bytes, not from a copy.
    EXPECT_EQ(channel.sent.back(), static_cast<const void*>(c.writes[c.completing].data() + c.offset));
    EXPECT_TRUE(writer.Finish(0, true).empty());
    const std::string expected = kHead + "Content-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
    EXPECT_TRUE(std::regex_replace(channel.wire, std::regex("Date: [A-Za-z0-9,: ]+ GMT\r\n"), "") == expected)
        << channel.wire.substr(0, 120);
    EXPECT_TRUE(writer.KeepAlive());
  }
}

// Exactly kHoldLimit bytes are still held; one byte more would start streaming. The caller
// therefore gets a counted length and no chunks.
TEST(ResponseWriterTest, TheLargestHeldBodyGoesInTheCallersOneWriteBesideItsHead) {
  const std::string body(CResponseWriter::kHoldLimit, 'r');
  FakeChannel channel;
  CResponseWriter writer(channel);
  writer.Begin(1, false, true);
  ASSERT_TRUE(writer.SendHeader("200 OK", ""));
  ASSERT_TRUE(writer.Write("\r\n", 2));
  ASSERT_TRUE(writer.Write(body.data(), body.size()));
  EXPECT_EQ(channel.sends, 0);
  auto out = writer.Finish(0, true);
  ASSERT_EQ(out.size(), 2u) << "the head and the body side by side, not joined";
  std::string head(static_cast<const char*>(out[0].data()), out[0].size());
  EXPECT_NE(head.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
  EXPECT_TRUE(std::string(static_cast<const char*>(out[1].data()), out[1].size()) == body);
}

TEST(ResponseWriterTest, ShortBodyAgainstModuleLengthCloses) {
  const std::string big(CResponseWriter::kHoldLimit + 1, 'x');
  // Promises 10 bytes more than are written. On a kept connection the client would take the start
  // of the next response for the missing bytes, so the writer has to close.
  std::string length = "Content-Length: " + std::to_string(big.size() + 10) + "\r\n";
  Outcome run = Serve({"200 OK", length.c_str(), false, {"\r\n", big}});
  EXPECT_FALSE(run.keepAlive);
}

TEST(ResponseWriterTest, GoneClientFailsWritesAndSendsNothingMore) {
  FakeChannel channel;
  channel.failSends = true;
  CResponseWriter writer(channel);
  writer.Begin(1, false, true);
  ASSERT_TRUE(writer.SendHeader("200 OK", ""));
  std::string big(CResponseWriter::kHoldLimit + 1, 'x');
  // Succeeds although the channel refuses to send, because the empty line alone sends nothing. The
  // big write is the first to reach the channel, and from its failure on each call is refused.
  EXPECT_TRUE(writer.Write("\r\n", 2));
  EXPECT_FALSE(writer.Write(big.data(), big.size()));
  EXPECT_TRUE(writer.ClientGone());
  EXPECT_FALSE(writer.Write("a", 1));
  EXPECT_FALSE(writer.SendHeader("200 OK", nullptr));
  // Empty buffers keep the caller from sending to a client that is gone.
  EXPECT_TRUE(writer.Finish(200, true).empty());
  EXPECT_FALSE(writer.KeepAlive());
}

TEST(ResponseWriterTest, OversizedHeaderTextGives500) {
  FakeChannel channel;
  CResponseWriter writer(channel);
  writer.Begin(1, false, true);
  std::string text;
  while (text.size() <= CResponseWriter::kMaxHeaderText) text += "X-Filler: 0123456789\r\n";
  // The refusal is remembered: later writes fail, and Finish answers 500 even though the module
  // reports 200 and success.
  EXPECT_FALSE(writer.SendHeader("200 OK", text.c_str()));
  EXPECT_FALSE(writer.Write("\r\n", 2));
  std::string wire;
  for (const auto& b : writer.Finish(200, true)) wire.append(static_cast<const char*>(b.data()), b.size());
  // Finding the text at position 0, with the search limited to 0, means that the response starts
  // with it.
  EXPECT_EQ(wire.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u) << wire;
  EXPECT_EQ(wire.find("X-Filler"), std::string::npos);
}

TEST(ResponseWriterTest, HeaderTextUpToItsLimitIsTaken) {
  // The limit counts every byte of the module's header block, its empty line too.
  for (std::size_t extra : {0u, 1u}) {
    SCOPED_TRACE(extra);
    std::string text = "X-Long: ";
    // The name and its separator take 8 bytes and the two line ends 4, so the text is
    // kMaxHeaderText + extra bytes long: exactly the limit, then one past it.
    text.append(CResponseWriter::kMaxHeaderText - text.size() - 4 + extra, 'v');
    text += "\r\n\r\n";
    FakeChannel channel;
    CResponseWriter writer(channel);
    writer.Begin(1, false, true);
    EXPECT_EQ(writer.SendHeader("200 OK", text.c_str()), extra == 0);
    std::string wire;
    for (const auto& b : writer.Finish(200, true)) wire.append(static_cast<const char*>(b.data()), b.size());
    EXPECT_EQ(wire.rfind(extra == 0 ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 500 Internal Server Error\r\n", 0), 0u)
        << wire.substr(0, 60);
  }
}

TEST(ResponseWriterTest, SecondHeaderIsRefusedAndWriterIsReusable) {
  FakeChannel channel;
  CResponseWriter writer(channel);
  writer.Begin(1, false, true);
  EXPECT_TRUE(writer.SendHeader("201 Created", ""));
  // The refused second call leaves the first status in force, so Status stays 201 after Finish.
  EXPECT_FALSE(writer.SendHeader("200 OK", ""));
  writer.Finish(0, true);
  EXPECT_EQ(writer.Status(), 201u);
  // Begin clears the state of the response before; without that, the 202 header would be refused
  // as a second one.
  writer.Begin(1, false, true);
  EXPECT_TRUE(writer.SendHeader("202 Accepted", nullptr));
  writer.Finish(0, true);
  EXPECT_EQ(writer.Status(), 202u);
}

TEST(ResponseWriterTest, RefusalIsAClearPage) {
  FakeChannel channel;
  channel.keepAlive = false;
  CResponseWriter writer(channel);
  writer.Begin(1, false, true);
  std::string wire;
  // Refuse takes the place of the header, the writes and Finish: it builds the whole page from the
  // code alone. The closing channel shows up in its Connection field.
  for (const auto& b : writer.Refuse(413)) wire.append(static_cast<const char*>(b.data()), b.size());
  EXPECT_EQ(wire.rfind("HTTP/1.1 413 Request entity was too large\r\n", 0), 0u) << wire;
  EXPECT_NE(wire.find("Connection: close\r\n"), std::string::npos);
  EXPECT_NE(wire.find("<h1>413 Request entity was too large</h1>"), std::string::npos);
  EXPECT_EQ(writer.Status(), 413u);
}

}  // namespace
