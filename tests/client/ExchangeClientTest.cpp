// The exchange client: the requests it builds pass the request driver
// unchanged, and its commands work over HTTP against the built plug-ins
// behind a stand-in for the module.
#include "client/ExchangeClient.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "client/ClientCommands.h"
#include "client/ClientResult.h"
#include "platform/ExitCodes.h"
#include "protocol/RequestFrame.h"
#include "tests/client/FakeModule.h"
#include "tests/plugins/support/ItemPluginFixture.h"

namespace {

// Runs one built body through the checks and then through DriverBuffer and ParseRequest, and
// compares what comes out with what went in. The size assertion stands first because front() and
// back() need a body that is not empty. A failed ASSERT leaves only this helper, so the calling
// loop goes on with its next payload.
void ExpectSurvivesTheDriver(const std::string& body, std::uint32_t kind, TransceiverHandle handle,
                             std::string_view payload) {
  ASSERT_GE(body.size(), kRequestTailOffset + 1);
  EXPECT_NE(body.front(), '\0');
  const char last = body.back();
  // These are the bytes the driver rules concern at the end of a body. The payload may end in any
  // of them, so the body has to end in something else.
  EXPECT_TRUE(last != ' ' && last != '\r' && last != '\n' && last != '\0');
  EXPECT_EQ(CheckRequestBody(body), REQUEST_BODY_OK);
  const std::string buffer = DriverBuffer(body);
  // Only the first body.size() bytes are compared, as the buffer may hold more after them.
  ASSERT_EQ(buffer.substr(0, body.size()), body) << "the driver changed the body";
  ParsedRequest parsed;
  ASSERT_EQ(ParseRequest(buffer.data(), &parsed), S_OK);
  EXPECT_EQ(parsed.kind, kind);
  EXPECT_EQ(parsed.handle, handle);
  EXPECT_TRUE(parsed.payload == payload);
}

// Lengths 0 to 600 with four endings each give 2404 rounds, each building an echo and an open
// request. The fixed seed makes a failing length and ending come back with the same bytes on the
// next run.
TEST(ExchangeClientTest, EveryRequestItBuildsPassesTheDriverUnchanged) {
  std::mt19937 random(7);
  for (std::size_t length = 0; length <= 600; ++length) {
    for (char ending : {' ', '\r', '\n', '\0'}) {
      SCOPED_TRACE(testing::Message() << "length " << length << " ending " << int(ending));
      std::string payload(length, '\0');
      for (char& c : payload) c = static_cast<char>(random());
      if (length > 0) {
        // A leading 0 and the chosen ending are the hard cases for the driver. At length 1 both
        // assignments hit the same byte and the ending wins.
        payload.front() = '\0';
        payload.back() = ending;
      }
      ExpectSurvivesTheDriver(BuildEchoRequest(0x20202020u, payload), ITEM_KIND_ECHO, 0x20202020u, payload);
      ExpectSurvivesTheDriver(BuildOpenRequest(payload), ITEM_KIND_OPEN, 0, payload);
    }
  }
  // Numbers can hold the same awkward bytes as text: 0x20 is a space, 0x0A a LF, 0x0D a CR. The
  // expected payload is laid out here by hand, 8 bytes of offset and 4 of length, to check
  // BuildReadRequest independently.
  for (std::uint64_t offset : {0ull, 0x20ull, 0x0A0D200000000000ull, ~0ull}) {
    for (std::uint32_t length : {0u, 0x20u, 0x0A0D2020u}) {
      char payload[kReadPayloadSize];
      WriteField64(payload, kReadOffsetOffset, offset);
      WriteField32(payload, kReadLengthOffset, length);
      ExpectSurvivesTheDriver(BuildReadRequest(10, offset, length), ITEM_KIND_READ, 10, std::string_view(payload, 12));
    }
  }
  ExpectSurvivesTheDriver(BuildStatRequest(0x0A), ITEM_KIND_STAT, 0x0A, "");
  ExpectSurvivesTheDriver(BuildCloseRequest(0x0D200A00), ITEM_KIND_CLOSE, 0x0D200A00, "");
}

// Without a path the URL gets /KOBSrv.dll, but a lone "/" is kept. Without a port it gets 80, or
// 443 for https. The brackets of an IPv6 address are not part of the host. Ports 0 and 70000 fall
// outside 1 to 65535, and a query is refused.
TEST(ExchangeClientTest, ServerUrlsAreParsedOrRefused) {
  struct Row {
    const char* text;
    bool ok;
    const char* host;
    const char* port;
    const char* path;
    bool tls = false;
  } rows[] = {
      {"http://127.0.0.1:8080/KOBSrv.dll", true, "127.0.0.1", "8080", "/KOBSrv.dll"},
      {"http://localhost/x/KOBSrv.dll", true, "localhost", "80", "/x/KOBSrv.dll"},
      {"http://[::1]:9/KOBSrv.dll", true, "::1", "9", "/KOBSrv.dll"},
      {"http://host", true, "host", "80", "/KOBSrv.dll"},
      {"http://127.0.0.1:8080", true, "127.0.0.1", "8080", "/KOBSrv.dll"},
      {"https://host/", true, "host", "443", "/", true},
      {"https://[::1]:8443/KOBSrv.dll", true, "::1", "8443", "/KOBSrv.dll", true},
      {"ftp://host/", false, "", "", ""},
      {"http://:80/", false, "", "", ""},
      {"http://host:0/", false, "", "", ""},
      {"http://host:70000/", false, "", "", ""},
      {"http://host:8x/", false, "", "", ""},
      {"http://host/KOBSrv.dll?ReceiveData", false, "", "", ""},
      {"http://[::1/", false, "", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    ServerUrl url;
    std::string error;
    // An ASSERT, because the fields of url are worth comparing only when the outcome is the
    // expected one. For a refused URL only the error text is checked.
    ASSERT_EQ(ParseServerUrl(row.text, &url, &error), row.ok) << error;
    if (!row.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(url.host, row.host);
    EXPECT_EQ(url.port, row.port);
    EXPECT_EQ(url.path, row.path);
    EXPECT_EQ(url.tls, row.tls);
  }
}

// Output of a command, captured.
class CCaptured {
 public:
  // The stream keeps the addresses of data_ and size_ and writes to them later, so an object of
  // this class must stay where it was made.
  CCaptured() : file_(open_memstream(&data_, &size_)) {}
  ~CCaptured() {
    // Closing comes before freeing: fclose may still write to the buffer and move it, and it
    // leaves the buffer to the caller to free.
    std::fclose(file_);
    std::free(data_);
  }
  std::FILE* File() const { return file_; }
  std::string Text() {
    // data_ and size_ are current only after a flush or a close. Taking the text by its size keeps
    // 0 bytes in it, and more output can follow a call.
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  // These two must be declared before file_. Members are initialised in this order, so the null
  // and the 0 are in place before open_memstream gets their addresses.
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

// The module's exchange, in miniature, in front of the built plug-ins.
class ClientOverHttpTest : public ItemPluginFixture {
 protected:
  // Plays the server's part for one request. An open makes a transceiver and keeps it in open_
  // under a new handle, a close removes that entry, and any other kind goes to the transceiver its
  // handle names. CFakeModule calls this on a connection's thread, one request at a time.
  FakeResponse ReceiveData(const std::string& target, const std::string& body) {
    EXPECT_EQ(target, "/KOBSrv.dll?ReceiveData");
    if (body.empty() || body.front() == '\0') return {400, "<html>bad request</html>"};
    const std::string buffer = DriverBuffer(body);
    const std::uint32_t kind = ReadField32(buffer.data(), kRequestKindOffset);
    const TransceiverHandle handle = ReadField32(buffer.data(), kRequestHandleOffset);
    if (kind == EXCHANGE_OPEN) {
      TransceiverPtr transceiver;
      ExchangeOutcome open = OpenBody(body, &transceiver);
      // An open without a reply from the plug-in is still answered: a bare header carrying the
      // result. Its handle field stays 0 from the fill, and nothing is added to open_.
      if (!open.replied) {
        std::string fallback(kReplyHeaderSize, '\0');
        WriteField32(fallback.data(), kReplySizeOffset, kReplyHeaderSize);
        WriteField32(fallback.data(), kReplyKindOffset, EXCHANGE_OPEN_REPLY);
        WriteField32(fallback.data(), kReplyResultOffset, static_cast<std::uint32_t>(open.result));
        return {200, fallback};
      }
      // The number is written into the reply before it goes out, as the client needs it for its
      // later requests. Handles only count up, so a closed one never comes to mean another item
      // within a test.
      WriteField32(open.reply.data(), kReplyHandleOffset, ++lastHandle_);
      open_[lastHandle_] = std::move(transceiver);
      return {200, open.reply};
    }
    auto found = open_.find(handle);
    // An unknown or already closed handle gets status 200 with an empty body, which the client has
    // to report as a missing reply rather than as an HTTP failure.
    if (found == open_.end()) return {200, ""};
    if (kind == EXCHANGE_CLOSE) {
      open_.erase(found);
      return {200, ""};
    }
    return {200, Exchange(found->second.get(), body).reply};
  }

  // Open with the request as sent, routed as the item server routes it.
  ExchangeOutcome OpenBody(const std::string& body, TransceiverPtr* transceiver) {
    const std::string buffer = DriverBuffer(body);
    // The name is read from the driver's buffer at its fixed place in the request. Only the answer
    // 1 sends the open to the kFirstChance plug-in; any other goes to kNative.
    const bool folder = canOpenFile_(buffer.data() + kRequestItemNameOffset) == 1;
    TransceiverPtr made = NewTransceiver(folder ? kFirstChance : kNative);
    ExchangeOutcome outcome = Exchange(made.get(), body);
    // The transceiver is handed over only when it replied. Otherwise it ends with this function
    // and the caller's pointer stays as it was.
    if (outcome.replied) *transceiver = std::move(made);
    return outcome;
  }

  ServerUrl UrlOf(const CFakeModule& module) {
    ServerUrl url;
    std::string error;
    // EXPECT and not ASSERT: the latter needs a function that returns void.
    EXPECT_TRUE(ParseServerUrl(module.Url(), &url, &error)) << error;
    return url;
  }

  CFakeModule::Handler Module() {
    // The handler holds this, so a module must end before the fixture does. The tests ensure it by
    // making the module a local of the test body.
    return [this](const std::string& target, const std::string& body) { return ReceiveData(target, body); };
  }

  // What the client has opened and not yet closed. Tests expect it to be empty after a command has
  // returned, however the command ended.
  std::map<TransceiverHandle, TransceiverPtr> open_;
  // Raised before use, so the first handle is 1 and 0 is never given out; 0 is what an open
  // request itself carries.
  TransceiverHandle lastHandle_ = 0;
  CScratchFolder downloads_;
};

// A file that cannot be opened reads as an empty string, so this does not tell a missing file from
// an empty one.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The sizes cover no data, a single byte, exactly one full read, and 3 MiB (3 << 20). One client
// serves all four rounds, which is what makes the connection counts at the end meaningful.
TEST_F(ClientOverHttpTest, GetFetchesItemsWholeOverOneConnection) {
  CFakeModule module(Module());
  CExchangeClient client(UrlOf(module));
  std::mt19937 random(3);
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{kMaxReadLength}, std::size_t{3 << 20}}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    for (char& c : content) c = static_cast<char>(random());
    root_.WriteFile("item.bin", content);
    const std::string target = downloads_.Path() + "/item.bin";
    CCaptured out;
    CCaptured err;
    EXPECT_EQ(RunGet(client, "item.bin", target, {out.File(), err.File(), true}), 0) << err.Text();
    EXPECT_TRUE(FileText(target) == content);
    // The data is gathered in FILE.part, so after a good get only the target's own name may be
    // left.
    EXPECT_FALSE(std::filesystem::exists(target + ".part"));
    EXPECT_TRUE(open_.empty()) << "the item was not closed";
    // The progress bar shows for large items only.
    EXPECT_EQ(err.Text().find("100%") != std::string::npos, size >= kProgressThreshold);
  }
  // Counted at both ends, so neither an unnoticed reconnect by the client nor a stray connection
  // to the module gets by.
  EXPECT_EQ(client.ConnectionCount(), 1u);
  EXPECT_EQ(module.Connections(), 1u);
}

TEST_F(ClientOverHttpTest, RefusedItemsAreToldByTheirCauseAndByTheirCodeWhenVerbose) {
  root_.WriteFile("a.txt", "alpha");
  CFakeModule module(Module());
  CExchangeClient client(UrlOf(module));
  struct Row {
    const char* name;
    const char* told;
    const char* code;  // added with -v
  } rows[] = {
      {"missing.txt", "cannot open 'missing.txt': no such item", "0x80030002 FACILITY_STORAGE STG_E_FILENOTFOUND"},
      {"../etc/passwd", "cannot open '../etc/passwd': the name leads outside the item root",
       "0x80040310 FACILITY_ITF ITEM_E_OUTSIDE_ROOT"},
      {"a.txt/", "cannot open 'a.txt/': the name ends in '/' but is no folder",
       "0x80040312 FACILITY_ITF ITEM_E_NOT_FOLDER"},
  };
  for (const Row& row : rows) {
    for (bool verbose : {false, true}) {
      SCOPED_TRACE(testing::Message() << row.name << (verbose ? " -v" : ""));
      const std::string target = downloads_.Path() + "/out";
      CCaptured out;
      CCaptured err;
      CommandStreams streams{out.File(), err.File()};
      streams.verbose = verbose;
      // HTTP itself succeeds here with status 200. The refusal is in the reply's result, hence
      // kExitRefused and not kExitHttpStatus.
      EXPECT_EQ(RunGet(client, row.name, target, streams), kobsrv::kExitRefused);
      // The whole error output is compared, so a second line or a code shown without verbose fails
      // the test.
      EXPECT_EQ(err.Text(), "kobsrv-client: " + std::string(row.told) +
                                (verbose ? " (" + std::string(row.code) + ")" : std::string()) + "\n");
      // A refused open must leave nothing behind, neither the target nor its partial file.
      EXPECT_FALSE(std::filesystem::exists(target));
      EXPECT_FALSE(std::filesystem::exists(target + ".part"));
    }
  }
  EXPECT_TRUE(open_.empty());
}

// Asked by the client while it waits; says yes from its 20th question on.
int interruptQuestions = 0;
// Calls 1 to 20 return false; call 21 makes the counter 21 and returns true, as does each call
// after it. The count is a global because SetInterrupt is given a plain function, which cannot
// carry state.
bool InterruptAfterAFewReads() { return ++interruptQuestions > 20; }

// However a get ends, what it opened is closed and no FILE.part is left.
TEST_F(ClientOverHttpTest, AGetThatCannotFinishClosesItsItem) {
  // More reads than the questions the interrupt waits for.
  root_.WriteFile("item.bin", std::string(24 * std::size_t{kMaxReadLength}, 'i'));
  root_.WriteFile("small.txt", "fits a buffer");
  CFakeModule module(Module());
  struct Row {
    const char* name;
    const char* item;
    const char* output;  // "-": standard output, here /dev/full
    bool interrupt;
    int exitCode;
    std::string told;  // TARGET: the output file's path
  } rows[] = {
      {"interrupted", "item.bin", "out.bin", true, kobsrv::kExitFailure,
       "cannot read 'item.bin': interrupted; what was open on the server is closed"},
      {"output full", "item.bin", "-", false, kobsrv::kExitLocalFile,
       "cannot write standard output: " + std::string(std::strerror(ENOSPC))},
      // Held in the stream's buffer until the end: only the flush fails.
      {"output full at the end", "small.txt", "-", false, kobsrv::kExitLocalFile,
       "cannot write standard output: " + std::string(std::strerror(ENOSPC))},
      {"no folder for the output", "small.txt", "missing/out.bin", false, kobsrv::kExitLocalFile,
       "cannot write 'TARGET': " + std::string(std::strerror(ENOENT))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A client for each row, so the interrupt set for the first does not reach the others.
    CExchangeClient client(UrlOf(module));
    // Without this the count would run on from an earlier use and the interrupt could come before
    // the item is even open.
    interruptQuestions = 0;
    if (row.interrupt) client.SetInterrupt(&InterruptAfterAFewReads);
    const bool toStdout = std::string(row.output) == "-";
    // For standard output the target is empty, and the stream passed to RunGet decides where the
    // bytes go.
    const std::string target = toStdout ? "" : downloads_.Path() + "/" + row.output;
    // /dev/full opens normally but fails every write with ENOSPC, which gives a full disk on
    // demand and a known error text.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    CCaptured out;
    CCaptured err;
    EXPECT_EQ(RunGet(client, row.item, target, {toStdout ? full : out.File(), err.File(), false}), row.exitCode);
    std::fclose(full);
    std::string told = row.told;
    // The scratch folder's path is known only at run time, so the table holds a placeholder that
    // is filled in here.
    if (const std::size_t at = told.find("TARGET"); at != std::string::npos) told.replace(at, 6, target);
    EXPECT_EQ(err.Text(), "kobsrv-client: " + told + "\n") << "names the user's file, never FILE.part";
    EXPECT_TRUE(open_.empty()) << "the item was not closed";
    if (!toStdout) {
      EXPECT_FALSE(std::filesystem::exists(target));
      EXPECT_FALSE(std::filesystem::exists(target + ".part"));
    }
  }
}

// Bytes a terminal would take for control sequences are kept from it unless
// asked for with "-o -"; text goes through.
TEST_F(ClientOverHttpTest, BinaryItemsGoToATerminalOnlyWhenAskedFor) {
  root_.WriteFile("empty.bin", "");
  root_.WriteFile("text.txt", "plain text\n");
  std::string binary(3 * kMaxReadLength, 'b');
  binary[2 * kMaxReadLength] = '\0';  // beyond what is looked at: taken for text
  root_.WriteFile("late-zero.bin", binary);
  binary[100] = '\0';
  root_.WriteFile("binary.bin", binary);
  root_.MakeFolder("docs");
  root_.WriteFile("docs/a.txt", "x");
  CFakeModule module(Module());
  CExchangeClient client(UrlOf(module));
  struct Row {
    const char* name;
    const char* output;
    bool terminal;
    int exitCode;
  } rows[] = {
      {"binary.bin", "", true, kobsrv::kExitLocalFile}, {"binary.bin", "-", true, kobsrv::kExitSuccess},
      {"binary.bin", "", false, kobsrv::kExitSuccess},  {"text.txt", "", true, kobsrv::kExitSuccess},
      {"empty.bin", "", true, kobsrv::kExitSuccess},    {"late-zero.bin", "", true, kobsrv::kExitSuccess},
      {"docs", "", true, kobsrv::kExitSuccess},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.name << " -o '" << row.output << "'"
                                    << (row.terminal ? " to a terminal" : ""));
    CCaptured out;
    CCaptured err;
    CommandStreams streams{out.File(), err.File()};
    streams.outTerminal = row.terminal;
    EXPECT_EQ(RunGet(client, row.name, row.output, streams), row.exitCode);
    if (row.exitCode == kobsrv::kExitSuccess) {
      EXPECT_EQ(err.Text(), "");
      if (std::string(row.name) == "docs") {
        EXPECT_NE(out.Text().find(" a.txt\n"), std::string::npos) << "the folder's listing, which is text";
      } else {
        EXPECT_TRUE(out.Text() == FileText(root_.Path() + "/" + row.name));
      }
    } else {
      EXPECT_EQ(out.Text(), "") << "not a byte of it";
      EXPECT_EQ(err.Text(),
                "kobsrv-client: 'binary.bin' is binary data, which can mess up the terminal; give -o FILE "
                "to save it, or -o - to write it here anyway\n");
    }
    EXPECT_TRUE(open_.empty());
  }
}

TEST_F(ClientOverHttpTest, ListAndStatDescribeItems) {
  root_.MakeFolder("docs");
  root_.WriteFile("docs/a.txt", "hello");
  CFakeModule module(Module());
  CExchangeClient client(UrlOf(module));
  for (const char* folder : {"docs", "docs/"}) {
    SCOPED_TRACE(folder);
    CCaptured out;
    CCaptured err;
    EXPECT_EQ(RunList(client, folder, {out.File(), err.File(), false}), 0) << err.Text();
    const std::string listing = out.Text();
    EXPECT_EQ(listing.substr(0, 4), "f 5 ");
    EXPECT_EQ(listing.substr(listing.size() - 7), " a.txt\n");
  }
  CCaptured root;
  CCaptured err;
  EXPECT_EQ(RunList(client, "", {root.File(), err.File(), false}), 0);
  EXPECT_NE(root.Text().find(" docs/\n"), std::string::npos);
  CCaptured stat;
  EXPECT_EQ(RunStat(client, "docs/a.txt", {stat.File(), err.File(), false}), 0);
  EXPECT_NE(stat.Text().find("type: file\nsize: 5 bytes\n"), std::string::npos) << stat.Text();
  EXPECT_NE(stat.Text().find("plug-in version: 1.0\n"), std::string::npos);
  // A folder's name without its '/' is the folder, as for ls.
  CCaptured listing;
  EXPECT_EQ(RunGet(client, "docs/", "", {listing.File(), err.File(), false}), 0);
  for (const char* folder : {"docs", "docs/"}) {
    SCOPED_TRACE(folder);
    CCaptured folderStat;
    EXPECT_EQ(RunStat(client, folder, {folderStat.File(), err.File(), false}), 0) << err.Text();
    EXPECT_EQ(folderStat.Text().rfind(
                  "name: docs/\ntype: folder\nlisting: " + std::to_string(listing.Text().size()) + " bytes\n", 0),
              0u)
        << folderStat.Text();
    CCaptured got;
    EXPECT_EQ(RunGet(client, folder, "", {got.File(), err.File(), false}), 0) << err.Text();
    EXPECT_EQ(got.Text(), listing.Text()) << "the listing as the server sends it";
  }
  EXPECT_EQ(err.Text(), "");
  // A listing that cannot be written is a local failure, told as such.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  CCaptured fullErr;
  EXPECT_EQ(RunList(client, "docs", {full, fullErr.File(), false}), kobsrv::kExitLocalFile);
  std::fclose(full);
  EXPECT_EQ(fullErr.Text(),
            "kobsrv-client: cannot write standard output: " + std::string(std::strerror(ENOSPC)) + "\n");
  EXPECT_TRUE(open_.empty());
}

TEST_F(ClientOverHttpTest, RawSendsBodiesAsTheyStandAndWarnsAboutDriverRules) {
  CFakeModule module(Module());
  CExchangeClient client(UrlOf(module));
  struct Row {
    std::string body;
    int exitCode;
    const char* warning;  // null: none
  } rows[] = {
      {std::string(256, 'x').replace(0, 1, 1, '\0'), kobsrv::kExitHttpStatus, "starts with a 0 byte"},
      {BuildOpenRequest("missing") + " ", kobsrv::kExitRefused, "ends in a space, CR or LF byte"},
      {BuildOpenRequest("missing"), kobsrv::kExitRefused, nullptr},
      {BuildStatRequest(77), kobsrv::kExitRefused, nullptr},  // no such handle: no reply
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body.size());
    const std::string bodyFile = downloads_.Path() + "/body";
    downloads_.WriteFile("body", row.body);
    CCaptured out;
    CCaptured err;
    EXPECT_EQ(RunRaw(client, bodyFile, {out.File(), err.File(), false}), row.exitCode);
    if (row.warning != nullptr) {
      EXPECT_NE(err.Text().find(row.warning), std::string::npos) << err.Text();
    } else {
      EXPECT_EQ(err.Text().find("warning"), std::string::npos) << err.Text();
    }
  }
  // -q keeps the warnings back, not the failure.
  downloads_.WriteFile("body", std::string(256, 'x').replace(0, 1, 1, '\0'));
  CCaptured quietOut;
  CCaptured quietErr;
  CommandStreams quiet{quietOut.File(), quietErr.File()};
  quiet.quiet = true;
  EXPECT_EQ(RunRaw(client, downloads_.Path() + "/body", quiet), kobsrv::kExitHttpStatus);
  EXPECT_EQ(quietErr.Text(),
            "kobsrv-client: cannot send '" + downloads_.Path() + "/body': the server answered with status 400\n");
  // The hex dump shows the 20-byte reply to an open that failed.
  CCaptured out;
  CCaptured err;
  downloads_.WriteFile("body", BuildOpenRequest("missing"));
  RunRaw(client, downloads_.Path() + "/body", {out.File(), err.File(), false});
  EXPECT_NE(out.Text().find("00000000  14 00 00 00 02 00 00 00 02 00 03 80"), std::string::npos) << out.Text();
}

// Echo must turn each bad answer into its own code and leave an explanation in LastError. The 429
// comes with an empty body, so its words are the client's own. The cut reply claims 0x30, that is
// 48 bytes, but brings 4 + 20 = 24.
TEST(ExchangeClientHttpTest, HttpFailuresBecomeClientCodes) {
  struct Row {
    const char* what;
    FakeResponse response;
    HRESULT expected;
    const char* says;
  } rows[] = {
      {"status", {400, "<html></html>"}, CLIENT_E_HTTP_STATUS, "status 400"},
      {"refused for a while", {429, ""}, CLIENT_E_HTTP_STATUS, "handles it does not hold (429)"},
      {"no reply", {200, ""}, CLIENT_E_NO_REPLY, "no reply"},
      {"cut reply", {200, std::string("\x30\0\0\0", 4) + std::string(20, '\0')}, CLIENT_E_BAD_REPLY, "size field"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The handler holds row by reference, which works because the module ends with the round.
    CFakeModule module([&](const std::string&, const std::string&) { return row.response; });
    ServerUrl url;
    std::string error;
    ASSERT_TRUE(ParseServerUrl(module.Url(), &url, &error));
    CExchangeClient client(url);
    std::string echoed;
    EXPECT_EQ(client.Echo(1, "x", &echoed), row.expected);
    EXPECT_NE(client.LastError().find(row.says), std::string::npos) << client.LastError();
  }
}

TEST(ExchangeClientHttpTest, AClosedConnectionIsReopenedAndARefusedOneNamesTheUrl) {
  std::string url;
  {
    CFakeModule module([](const std::string&, const std::string& body) {
      ParsedRequest parsed;
      const std::string buffer = DriverBuffer(body);
      EXPECT_EQ(ParseRequest(buffer.data(), &parsed), S_OK);
      std::string reply(kReplyHeaderSize, '\0');
      WriteField32(reply.data(), kReplySizeOffset,
                   kReplyHeaderSize + static_cast<std::uint32_t>(parsed.payload.size()));
      WriteField32(reply.data(), kReplyKindOffset, ReplyKindFor(parsed.kind));
      return FakeResponse{200, reply + parsed.payload, true};
    });
    url = module.Url();
    ServerUrl parsed;
    std::string error;
    ASSERT_TRUE(ParseServerUrl(url, &parsed, &error));
    CExchangeClient client(parsed);
    for (const char* payload : {"one", "two", "three"}) {
      std::string echoed;
      EXPECT_EQ(client.Echo(1, payload, &echoed), S_OK) << client.LastError();
      EXPECT_EQ(echoed, payload);
    }
    EXPECT_EQ(client.ConnectionCount(), 3u);
  }
  ServerUrl gone;
  std::string error;
  ASSERT_TRUE(ParseServerUrl(url, &gone, &error));
  CExchangeClient client(gone);
  std::string echoed;
  EXPECT_EQ(client.Echo(1, "x", &echoed), CLIENT_E_TRANSPORT);
  EXPECT_NE(client.LastError().find("cannot connect to " + gone.Authority() + ": "), std::string::npos)
      << client.LastError();
}

}  // namespace
