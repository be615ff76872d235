// The real kobsrv-host with the probe module, over loopback HTTP.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "tests/host/support/HostProcess.h"
#include "tests/host/support/HttpClient.h"
#include "tests/host/support/JsonLines.h"

namespace {

class HostTest : public ::testing::Test {
 protected:
  // Starts the host; the test stops on failure to start.
  void StartHost(std::vector<std::string> args = {}, std::vector<std::pair<std::string, std::string>> env = {}) {
    record_ = CHostProcess::TempPath("record");
    env.emplace_back("KOBSRV_PROBE_RECORD", record_);
    host_ = std::make_unique<CHostProcess>();
    std::string error;
    ASSERT_TRUE(host_->Start({std::move(args), std::move(env)}, error)) << error;
  }
  void TearDown() override {
    if (host_) {
      EXPECT_EQ(host_->Stop(), 0) << host_->ErrorOutput();
    }
    std::remove(record_.c_str());
  }
  unsigned short port() const { return host_->Port(); }
  // How many times the probe module has recorded `line` so far.
  std::ptrdiff_t Recorded(const std::string& line) const {
    auto lines = ReadLines(record_);
    return std::count(lines.begin(), lines.end(), line);
  }
  // Connects `client` to the host, sends `request` and reads the response.
  testing::AssertionResult ConnectAndExchange(CHttpClient& client, std::string_view request, HttpResponse& response);

  std::unique_ptr<CHostProcess> host_;
  std::string record_;
};

// Builds the text with which the probe module answers a plain request, so that tests can compare
// whole bodies. total is the body length the module is told, and available is the part it has in
// hand when called. With a read-ahead of 1000, a body of 3000000 bytes gives total=3000000 and
// available=1000, followed by the complete body.
std::string Echo(std::string_view method, std::string_view query, std::string_view pathInfo, std::size_t total,
                 std::size_t available, std::string_view body) {
  std::string text = "method=";
  text.append(method).append("\nquery=").append(query).append("\npathinfo=").append(pathInfo);
  text += "\ntotal=" + std::to_string(total) + "\navailable=" + std::to_string(available) + "\nbody=";
  text.append(body);
  return text;
}

// Sends `request` on `client` and reads the response; a failure's reason
// goes into the assertion's message.
testing::AssertionResult Exchange(CHttpClient& client, std::string_view request, HttpResponse& response,
                                  bool headRequest = false) {
  std::string error;
  if (!client.Exchange(request, response, error, headRequest)) return testing::AssertionFailure() << error;
  return testing::AssertionSuccess();
}

testing::AssertionResult HostTest::ConnectAndExchange(CHttpClient& client, std::string_view request,
                                                      HttpResponse& response) {
  if (!client.Connect(port())) return testing::AssertionFailure() << "no connection to the host";
  return Exchange(client, request, response);
}

// The connection is still good: it carries the next request to the module.
void ExpectTheNextRequestServed(CHttpClient& client) {
  HttpResponse response;
  ASSERT_TRUE(Exchange(client, CHttpClient::Request("GET", "/KOBSrv.dll?next"), response));
  EXPECT_EQ(response.body(), Echo("GET", "next", "", 0, 0, ""));
}

// The fixed seed gives the same bytes in every run, so a failure can be repeated. The cast keeps
// the low eight bits of each number, so the data is binary and not limited to text.
std::string RandomBytes(std::size_t size) {
  std::mt19937 random(42);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

TEST_F(HostTest, ModuleSeesTheRequestAsSent) {
  StartHost();
  // The rows pin down how the target is split. The module's path matches without regard to case,
  // what follows it becomes the path info, and the query is passed on undecoded, with %41 and +
  // left as sent. An absolute URL as the target is served like a plain path.
  struct Case {
    std::string request;
    std::string echo;
  } cases[] = {
      {CHttpClient::Request("GET", "/KOBSrv.dll"), Echo("GET", "", "", 0, 0, "")},
      {CHttpClient::Request("GET", "/KOBSrv.dll?MfcISAPICommand=Default&a=%41+b%20"),
       Echo("GET", "MfcISAPICommand=Default&a=%41+b%20", "", 0, 0, "")},
      {CHttpClient::Request("GET", "/kobsrv.DLL/x/y?q"), Echo("GET", "q", "/x/y", 0, 0, "")},
      {CHttpClient::Request("GET", "http://127.0.0.1/KOBSrv.dll?abs"), Echo("GET", "abs", "", 0, 0, "")},
      {CHttpClient::Request("POST", "/KOBSrv.dll?ReceiveData", "text\r\n"),
       Echo("POST", "ReceiveData", "", 6, 6, "text\r\n")},
      {CHttpClient::Request("POST", "/KOBSrv.dll", ""), Echo("POST", "", "", 0, 0, "")},
      {CHttpClient::Request("PUT", "/KOBSrv.dll", "abc"), Echo("PUT", "", "", 3, 3, "abc")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    HttpResponse response = Fetch(port(), c.request);
    EXPECT_EQ(response.status(), 200u);
    EXPECT_EQ(response.body(), c.echo);
    EXPECT_EQ(response.header("Content-Type"), "text/plain");
    EXPECT_EQ(response.header("Server"), "kobsrv-host");
    // header() gives "(none)" for a missing field. The date changes with the clock, so only its
    // presence is checked.
    EXPECT_NE(response.header("Date"), "(none)");
  }
}

TEST_F(HostTest, ResponsesAreFramedForAKeptConnection) {
  StartHost();
  struct Case {
    std::string query;
    unsigned status;
    bool chunked;
    std::size_t bodySize;
    const char* contentLength;
  } cases[] = {
      {"big=100", 200, false, 100, "100"},
      {"big=1000000", 200, true, 1000000, "(none)"},
      {"big=1000000&length", 200, false, 1000000, "1000000"},
      {"big=100000&piece=1000", 200, true, 100000, "(none)"},
      {"big=100000&piece=1000&length", 200, false, 100000, "100000"},
      {"big=65536", 200, false, 65536, "65536"},
      {"big=65537", 200, true, 65537, "(none)"},
      {"big=5000&piece=7", 200, false, 5000, "5000"},
      {"null&status=404", 404, false, 0, "0"},
      {"null&status=204", 204, false, 0, "(none)"},
      {"noheader&big=10", 200, false, 10, "10"},
      {"status=501&big=3", 501, false, 3, "3"},
  };
  CHttpClient client;
  ASSERT_TRUE(client.Connect(port()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    HttpResponse response;
    ASSERT_TRUE(Exchange(client, CHttpClient::Request("GET", "/KOBSrv.dll?" + c.query), response));
    EXPECT_EQ(response.status(), c.status);
    EXPECT_EQ(response.chunked, c.chunked);
    EXPECT_EQ(response.body().size(), c.bodySize);
    EXPECT_EQ(response.header("Content-Length"), c.contentLength);
    EXPECT_EQ(response.header("Connection"), "(none)");
    if (c.bodySize && c.status == 200) {
      EXPECT_EQ(response.body().substr(0, 3), "abc");
    }
  }
}

TEST_F(HostTest, OldClientsAndCloseRequests) {
  StartHost();
  struct Case {
    const char* request;
    const char* connection;
    bool closes;
    std::size_t bodySize;
  } cases[] = {
      {"GET /KOBSrv.dll?big=10 HTTP/1.0\r\n\r\n", "close", true, 10},
      {"GET /KOBSrv.dll?big=10 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "keep-alive", false, 10},
      {"GET /KOBSrv.dll?big=100000 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "close", true, 100000},
      {"GET /KOBSrv.dll?big=10 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", "close", true, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    CHttpClient client;
    HttpResponse response;
    ASSERT_TRUE(ConnectAndExchange(client, c.request, response));
    EXPECT_EQ(response.header("Connection"), c.connection);
    EXPECT_EQ(response.body().size(), c.bodySize);
    if (c.closes) {
      EXPECT_TRUE(client.ReadsEndOfStream());
    }
  }
  HttpResponse head = Fetch(port(), CHttpClient::Request("HEAD", "/KOBSrv.dll?big=10"), true);
  EXPECT_EQ(head.status(), 200u);
  EXPECT_TRUE(head.body().empty());
}

TEST_F(HostTest, PipelinedRequestsAreAnsweredInOrder) {
  StartHost();
  std::string body = RandomBytes(70000);
  std::string batch =
      CHttpClient::Request("GET", "/KOBSrv.dll?one") + CHttpClient::Request("POST", "/KOBSrv.dll?two", "abc") +
      CHttpClient::Request("GET", "/elsewhere") + CHttpClient::Request("POST", "/KOBSrv.dll?three", body) +
      CHttpClient::Request("GET", "/KOBSrv.dll?big=200000") + CHttpClient::Request("GET", "/KOBSrv.dll/four?4");
  CHttpClient client;
  ASSERT_TRUE(client.Connect(port()));
  ASSERT_TRUE(client.Send(batch));
  struct Expected {
    unsigned status;
    std::string body;
  } expected[] = {
      {200, Echo("GET", "one", "", 0, 0, "")},
      {200, Echo("POST", "two", "", 3, 3, "abc")},
      {404, ""},
      {200, Echo("POST", "three", "", body.size(), 49152, body)},
      {200, std::string()},
      {200, Echo("GET", "4", "/four", 0, 0, "")},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    HttpResponse response;
    std::string error;
    ASSERT_TRUE(client.Read(response, error)) << error;
    EXPECT_EQ(response.status(), expected[i].status);
    if (i == 2 || i == 4) continue;
    EXPECT_TRUE(response.body() == expected[i].body) << response.body().substr(0, 100);
  }
  // The connection is still good after the batch.
  HttpResponse response;
  ASSERT_TRUE(Exchange(client, CHttpClient::Request("GET", "/KOBSrv.dll?after"), response));
  EXPECT_EQ(response.body(), Echo("GET", "after", "", 0, 0, ""));
}

TEST_F(HostTest, BodyLargerThanReadAheadArrivesWhole) {
  StartHost({"--read-ahead", "1000"});
  // The sizes lie around the read-ahead of 1000. Bodies of 999 and 1000 bytes are handed over at
  // once; for 1001 and 3000000 bytes available stays at 1000, and the rest must still arrive in
  // full.
  for (std::size_t size : {999u, 1000u, 1001u, 3'000'000u}) {
    SCOPED_TRACE(size);
    std::string body = RandomBytes(size);
    HttpResponse response = Fetch(port(), CHttpClient::Request("POST", "/KOBSrv.dll?up", body));
    EXPECT_EQ(response.status(), 200u);
    EXPECT_TRUE(response.body() == Echo("POST", "up", "", size, std::min<std::size_t>(size, 1000), body));
  }
}

TEST_F(HostTest, ExpectContinueGetsAnInterimAnswer) {
  StartHost();
  CHttpClient client;
  HttpResponse interim;
  ASSERT_TRUE(ConnectAndExchange(
      client, "POST /KOBSrv.dll?c HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n", interim));
  EXPECT_EQ(interim.status(), 100u);
  HttpResponse response;
  ASSERT_TRUE(Exchange(client, "hello", response));
  EXPECT_EQ(response.body(), Echo("POST", "c", "", 5, 5, "hello"));

  // A request the host refuses gets its answer, not an invitation to send the body.
  CHttpClient refused;
  ASSERT_TRUE(ConnectAndExchange(
      refused, "POST /other.dll HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n", response));
  EXPECT_EQ(response.status(), 404u);

  // An HTTP/1.0 client gets no interim answer.
  CHttpClient old;
  ASSERT_TRUE(ConnectAndExchange(
      old, "POST /KOBSrv.dll?d HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nhi", response));
  EXPECT_EQ(response.status(), 200u);
  EXPECT_EQ(response.body(), Echo("POST", "d", "", 2, 2, "hi"));
}

TEST_F(HostTest, ChunkedRequestBodyGets413FromTheModule) {
  StartHost();
  CHttpClient client;
  HttpResponse response;
  ASSERT_TRUE(ConnectAndExchange(
      client, "POST /KOBSrv.dll?c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
      response));
  EXPECT_EQ(response.status(), 413u);
  EXPECT_TRUE(WaitForLines(record_, "end", 1));
  // The host took the body whole before the module saw it, so the connection goes on.
  EXPECT_EQ(response.header("Connection"), "(none)");
  ASSERT_NO_FATAL_FAILURE(ExpectTheNextRequestServed(client));
}

// Encodes a body in the chunked coding, each chunk led by its size in hexadecimal. "abcde" with
// pieces of 2 becomes chunks of sizes 2, 2 and 1, then the closing chunk of size 0. An empty body
// yields only the closing chunk. piece must be greater than 0, or the loop would never advance.
std::string Chunked(const std::string& body, std::size_t piece) {
  std::string coded;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    std::size_t n = std::min(piece, body.size() - at);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    coded += size + body.substr(at, n) + "\r\n";
  }
  return coded + "0\r\n\r\n";
}

TEST_F(HostTest, ChunkedRequestBodyThroughReadClient) {
  StartHost({"--max-body", "100000"});
  const std::string head = "POST /KOBSrv.dll?readall HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string body = RandomBytes(90000);
  struct Case {
    const char* name;
    std::string sent;
    unsigned status;
    bool closes;
  } cases[] = {
      {"whole body", head + Chunked(body, 5000), 200, false},
      {"over the limit", head + Chunked(RandomBytes(100001), 30000), 413, true},
      {"malformed chunk", head + "zz\r\nabc\r\n0\r\n\r\n", 400, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CHttpClient client;
    HttpResponse response;
    ASSERT_TRUE(ConnectAndExchange(client, c.sent, response));
    EXPECT_EQ(response.status(), c.status);
    if (c.status == 200) {
      EXPECT_TRUE(response.body() == Echo("POST", "readall", "", 0xFFFFFFFFu, 0, body));
    }
    if (c.closes) {
      EXPECT_TRUE(client.ReadsEndOfStream());
    } else {
      ASSERT_NO_FATAL_FAILURE(ExpectTheNextRequestServed(client));
    }
  }
}

TEST_F(HostTest, HostRefusesBeforeTheModule) {
  StartHost({"--max-body", "1000"});
  struct Case {
    const char* name;
    std::string request;
    unsigned status;
    bool closes;
  } cases[] = {
      {"unknown path", CHttpClient::Request("GET", "/other.dll"), 404, false},
      {"unknown path with a body", CHttpClient::Request("POST", "/other.dll", "abc"), 404, false},
      {"prefix of another name", CHttpClient::Request("GET", "/KOBSrv.dllx"), 404, false},
      {"body over the limit", CHttpClient::Request("POST", "/KOBSrv.dll", std::string(1001, 'x')), 413, true},
      {"announced body over the limit", "POST /KOBSrv.dll HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999\r\n\r\n", 413,
       true},
      {"malformed request line", "GARBAGE\r\n\r\n", 400, true},
      {"malformed header", "GET /KOBSrv.dll HTTP/1.1\r\nNo colon here\r\n\r\n", 400, true},
      {"bad length", "POST /KOBSrv.dll HTTP/1.1\r\nContent-Length: x\r\n\r\n", 400, true},
      {"two lengths", "POST /KOBSrv.dll HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400, true},
      {"length and chunked",
       "POST /KOBSrv.dll HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400, true},
      {"coding without chunked", "POST /KOBSrv.dll HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nGET / HTTP/1.1\r\n\r\n",
       400, true},
      {"not a path", "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", 400, false},
      {"long target", CHttpClient::Request("GET", "/KOBSrv.dll?" + std::string(9000, 'q')), 414, false},
      {"long request line", CHttpClient::Request("GET", "/KOBSrv.dll?" + std::string(70000, 'q')), 414, true},
      {"long header block",
       CHttpClient::Request("GET", "/KOBSrv.dll", "", "X-Big: " + std::string(70000, 'h') + "\r\n"), 431, true},
      {"other protocol version", "GET /KOBSrv.dll HTTP/2.0\r\n\r\n", 505, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CHttpClient client;
    HttpResponse response;
    ASSERT_TRUE(ConnectAndExchange(client, c.request, response));
    EXPECT_EQ(response.status(), c.status);
    EXPECT_EQ(response.header("Content-Type"), "text/html");
    if (c.closes) {
      EXPECT_EQ(response.header("Connection"), "close");
      EXPECT_TRUE(client.ReadsEndOfStream());
    } else {
      ASSERT_NO_FATAL_FAILURE(ExpectTheNextRequestServed(client));
    }
  }
  // The module saw only the follow-up requests.
  auto kept = std::count_if(std::begin(cases), std::end(cases), [](const Case& c) { return !c.closes; });
  EXPECT_EQ(Recorded("begin"), kept);
}

TEST_F(HostTest, RequestLineAndFieldsAreReadAsHttp11Says) {
  StartHost();
  const std::string echoX = Echo("GET", "x", "", 0, 0, "");
  struct Case {
    const char* name;
    std::string request;
    unsigned status;
    std::string body;  // for a 200; the others close the connection
  } cases[] = {
      {"HTTP/1.1 without Host", "GET /KOBSrv.dll?x HTTP/1.1\r\n\r\n", 400, ""},
      {"two Host fields", "GET /KOBSrv.dll?x HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", 400, ""},
      {"Host with a space", "GET /KOBSrv.dll?x HTTP/1.1\r\nHost: a b\r\n\r\n", 400, ""},
      {"Host with a path", "GET /KOBSrv.dll?x HTTP/1.1\r\nHost: a/b\r\n\r\n", 400, ""},
      {"Host with a bad port", "GET /KOBSrv.dll?x HTTP/1.1\r\nHost: a:8x\r\n\r\n", 400, ""},
      {"Host with an open bracket", "GET /KOBSrv.dll?x HTTP/1.1\r\nHost: [::1\r\n\r\n", 400, ""},
      {"two Authorization fields",
       "GET /KOBSrv.dll?x HTTP/1.1\r\nHost: a\r\nAuthorization: Basic YTpi\r\nAuthorization: Basic Yzpk\r\n\r\n", 400,
       ""},
      {"bare LF ending the request line", "GET /KOBSrv.dll?x HTTP/1.1\nHost: a\r\n\r\n", 400, ""},
      {"bare LF inside the target", "GET /KOB\nSrv.dll HTTP/1.1\r\nHost: a\r\n\r\n", 400, ""},
      {"space inside the target", "GET /KOBSrv.dll?a b HTTP/1.1\r\nHost: a\r\n\r\n", 400, ""},
      {"version in lower case", "GET /KOBSrv.dll?x http/1.1\r\nHost: a\r\n\r\n", 400, ""},
      {"HTTP/2.0", "GET /KOBSrv.dll?x HTTP/2.0\r\nHost: a\r\n\r\n", 505, ""},
      {"HTTP/0.9", "GET /KOBSrv.dll?x HTTP/0.9\r\nHost: a\r\n\r\n", 505, ""},
      {"HTTP/1.0 without Host", "GET /KOBSrv.dll?x HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200, echoX},
      {"empty Host", "GET /KOBSrv.dll?x HTTP/1.1\r\nHost:\r\n\r\n", 200, echoX},
      {"Host with an IPv6 address and a port", "GET /KOBSrv.dll?x HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", 200, echoX},
      {"Host with a name, escapes and a port", "GET /KOBSrv.dll?x HTTP/1.1\r\nHost: h-1.example%41:80\r\n\r\n", 200,
       echoX},
      {"empty lines before the request line", "\r\n\r\n" + CHttpClient::Request("GET", "/KOBSrv.dll?x"), 200, echoX},
      {"bare LF empty lines before the request line", "\n\n" + CHttpClient::Request("GET", "/KOBSrv.dll?x"), 200,
       echoX},
      {"HTTP/1.2 served as 1.1", "GET /KOBSrv.dll?var=SERVER_PROTOCOL HTTP/1.2\r\nHost: a\r\n\r\n", 200, "HTTP/1.1"},
      {"HTTP/1.9 served as 1.1", "GET /KOBSrv.dll?x HTTP/1.9\r\nHost: a\r\n\r\n", 200, echoX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CHttpClient client;
    HttpResponse response;
    ASSERT_TRUE(ConnectAndExchange(client, c.request, response));
    EXPECT_EQ(response.status(), c.status);
    if (c.status != 200) {
      EXPECT_TRUE(client.ReadsEndOfStream());
      continue;
    }
    EXPECT_EQ(response.body(), c.body);
    // The request was read to its end: the connection carries the next one.
    ASSERT_NO_FATAL_FAILURE(ExpectTheNextRequestServed(client));
  }
}

TEST_F(HostTest, ModuleMayCloseTheConnectionOrHoldItsResponseBack) {
  StartHost();
  // Closing, for a held and for a streamed response.
  for (const char* query : {"close", "close&big=100000"}) {
    SCOPED_TRACE(query);
    CHttpClient client;
    HttpResponse response;
    ASSERT_TRUE(ConnectAndExchange(client, CHttpClient::Request("GET", std::string("/KOBSrv.dll?") + query), response));
    EXPECT_EQ(response.status(), 200u);
    EXPECT_TRUE(client.ReadsEndOfStream());
  }
  HttpResponse held = Fetch(port(), CHttpClient::Request("GET", "/KOBSrv.dll?close"));
  EXPECT_EQ(held.header("Connection"), "close");

  // A delay: the module's call returns at once, the answer waits, and the
  // request pipelined behind it is not read meanwhile.
  constexpr auto kDelay = std::chrono::milliseconds(1500);
  CHttpClient client;
  ASSERT_TRUE(client.Connect(port()));
  auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.Send(CHttpClient::Request("GET", "/KOBSrv.dll?delay=1500&first") +
                          CHttpClient::Request("GET", "/KOBSrv.dll?second")));
  ASSERT_TRUE(WaitForLines(record_, "end", 4));
  EXPECT_FALSE(client.Readable(std::chrono::milliseconds(100)));
  EXPECT_EQ(Recorded("begin"), 4);
  HttpResponse response;
  std::string error;
  ASSERT_TRUE(client.Read(response, error)) << error;
  EXPECT_GE(std::chrono::steady_clock::now() - sent, kDelay);
  EXPECT_EQ(response.body(), Echo("GET", "delay=1500&first", "", 0, 0, ""));
  ASSERT_TRUE(client.Read(response, error)) << error;
  EXPECT_EQ(response.body(), Echo("GET", "second", "", 0, 0, ""));
  EXPECT_EQ(Recorded("request-failed"), 0);
}

TEST_F(HostTest, TimedOutReadsCloseTheConnection) {
  // The long body would have 120 s by its rate; the deadline cuts it at 0.3 s.
  StartHost({"--header-timeout", "0.2", "--idle-timeout", "0.2", "--body-timeout", "0.2", "--body-deadline", "0.3"});
  struct Case {
    const char* name;
    std::string sent;
  } cases[] = {
      {"nothing sent", ""},
      {"half a header", "GET /KOBSrv.dll HTTP/1.1\r\nHost:"},
      {"half a body", "POST /KOBSrv.dll HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc"},
      {"half a body past the read-ahead",
       "POST /KOBSrv.dll HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\n" + std::string(60000, 'b')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CHttpClient client;
    ASSERT_TRUE(client.Connect(port()));
    if (!c.sent.empty()) {
      ASSERT_TRUE(client.Send(c.sent));
    }
    EXPECT_EQ(client.ReadAll(), "");
  }
  // A request whose body never came whole never reached the module.
  EXPECT_EQ(Fetch(port(), CHttpClient::Request("GET", "/KOBSrv.dll")).status(), 200u);
  EXPECT_EQ(Recorded("begin"), 1);
}

TEST_F(HostTest, TheFirstRequestsHeaderHasTheHeaderTimeoutToo) {
  // A kept connection would wait a minute; a header, the first one included, a fraction of a second.
  StartHost({"--header-timeout", "0.3", "--idle-timeout", "60"});
  for (const char* sent : {"", "GET /KOBSrv.dll HTTP/1.1\r\nHost:"}) {
    SCOPED_TRACE(sent);
    CHttpClient client;
    ASSERT_TRUE(client.Connect(port()));
    ASSERT_TRUE(client.Send(sent));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.ReadAll(), "");
    // The bound lies far above the 0.3 s header timeout, to allow for a slow machine, and well
    // below the 60 s idle timeout, so it still tells which of the two applied.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
}

TEST_F(HostTest, ConnectionsPastTheLimitMakeIdleOnesRoomOrAreRefused) {
  StartHost({"--max-connections", "2"});
  // Two that wait for their first byte: a third connection takes the place of the older.
  CHttpClient idle[2];
  for (auto& client : idle) {
    ASSERT_TRUE(client.Connect(port()));
    // Accepted one after the other, so that the first is the older.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Fetch opens the third connection, which is over the limit of two.
  EXPECT_EQ(Fetch(port(), CHttpClient::Request("GET", "/KOBSrv.dll?x")).body(), Echo("GET", "x", "", 0, 0, ""));
  EXPECT_TRUE(idle[0].ReadsEndOfStream()) << "the oldest idle connection made room";
  // Two in the middle of a header make no room: the next one is refused at once.
  idle[1].Close();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  CHttpClient partial[2];
  for (auto& client : partial) {
    ASSERT_TRUE(client.Connect(port()));
    ASSERT_TRUE(client.Send("GET /KOBSrv.dll HTTP/1.1\r\nHost:"));
  }
  // Gives the host time to read the partial headers. Until then the two connections would still
  // count as waiting for their first byte and could be ended to make room.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  CHttpClient refused;
  ASSERT_TRUE(refused.Connect(port()));
  // This client sends nothing, so the 503 comes on connecting. The 13 characters cover the
  // version, the status and the space after it.
  EXPECT_EQ(refused.ReadAll().substr(0, 13), "HTTP/1.1 503 ");
  // Once one of them leaves, the next client is served.
  partial[0].Close();
  // As above, the host needs a moment to see that the connection has closed and its place is free.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Fetch(port(), CHttpClient::Request("GET", "/KOBSrv.dll?y")).body(), Echo("GET", "y", "", 0, 0, ""));
}

TEST_F(HostTest, ClientThatLeavesCostsOnlyItsRequest) {
  StartHost();
  {
    CHttpClient client;
    ASSERT_TRUE(client.Connect(port()));
    ASSERT_TRUE(client.Send("POST /KOBSrv.dll HTTP/1.1\r\nHost: h\r\nContent-Length: 1000000\r\n\r\n" +
                            std::string(100000, 'b')));
  }
  // The host held the part that came and dropped it; the module never saw the request.
  EXPECT_EQ(Fetch(port(), CHttpClient::Request("GET", "/KOBSrv.dll")).status(), 200u);
  EXPECT_EQ(Recorded("begin"), 1);
  {
    CHttpClient client;
    ASSERT_TRUE(client.Connect(port()));
    ASSERT_TRUE(client.Send(CHttpClient::Request("GET", "/KOBSrv.dll?stream")));
    HttpResponse partial;
    std::string error;
    client.Close();
  }
  EXPECT_TRUE(WaitForLines(record_, "write-failed", 1));
  EXPECT_EQ(Fetch(port(), CHttpClient::Request("GET", "/KOBSrv.dll")).status(), 200u);
}

TEST_F(HostTest, AppClassIdReachesTheModule) {
  StartHost({"--app-clsid", "{0123ABCD-4567-89AB-CDEF-0123456789AB}"});
  // The option arrives as the environment variable KOBSRV_APP_CLSID, which the probe reads back
  // through "env=".
  HttpResponse response = Fetch(port(), CHttpClient::Request("GET", "/KOBSrv.dll?env=KOBSRV_APP_CLSID"));
  EXPECT_EQ(response.body(), "{0123ABCD-4567-89AB-CDEF-0123456789AB}");
}

TEST_F(HostTest, ServerVariables) {
  StartHost();
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {
      {"REQUEST_METHOD", "GET"},      {"SERVER_PROTOCOL", "HTTP/1.1"}, {"REMOTE_ADDR", "127.0.0.1"},
      {"HTTP_X_PROBE", "yes"},        {"URL", "/KOBSrv.dll/p"},        {"remote_addr", "127.0.0.1"},
      {"Content_Length", "0"},        {"http_x_probe", "yes"},         {"REMOTE_ADDRX", "(none)"},
      {"NO_SUCH_VARIABLE", "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse response =
        Fetch(port(), CHttpClient::Request("GET", std::string("/KOBSrv.dll/p?var=") + c.name, "", "X-Probe: yes\r\n"));
    EXPECT_EQ(response.body(), c.value);
  }
  CHttpClient client;
  HttpResponse response;
  ASSERT_TRUE(ConnectAndExchange(client, CHttpClient::Request("GET", "/KOBSrv.dll?var=REMOTE_PORT"), response));
  EXPECT_EQ(response.body(), std::to_string(client.LocalPort()));
}

TEST_F(HostTest, AccessLogHasALinePerRequest) {
  std::string log = CHostProcess::TempPath("access.log");
  StartHost({"--access-log", log});
  Fetch(port(), CHttpClient::Request("GET", "/KOBSrv.dll?x"));
  Fetch(port(), CHttpClient::Request("GET", "/nothing"));
  // The log is read only after the host has exited, when both lines are sure to be written.
  // Resetting host_ then keeps TearDown from stopping it again.
  ASSERT_EQ(host_->Stop(), 0);
  host_.reset();
  auto lines = ReadLines(log);
  std::remove(log.c_str());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"GET /KOBSrv.dll?x HTTP/1.1\" 200 "), std::string::npos) << lines[0];
  EXPECT_EQ(lines[0].rfind("127.0.0.1 - - [", 0), 0u) << lines[0];
  EXPECT_NE(lines[1].find("\"GET /nothing HTTP/1.1\" 404 "), std::string::npos) << lines[1];
}

TEST_F(HostTest, AccessLogAsJsonParsesAndHoldsTheFields) {
  std::string log = CHostProcess::TempPath("access.json");
  StartHost({"--access-log", log, "--access-log-format", "json"});
  CHttpClient client;
  HttpResponse response;
  ASSERT_TRUE(ConnectAndExchange(client, CHttpClient::Request("GET", "/KOBSrv.dll?x"), response));
  std::uint64_t firstBody = response.body().size();
  ASSERT_TRUE(Exchange(client, CHttpClient::Request("POST", "/KOBSrv.dll?sleep=50", "hello"), response));
  // Quotes, a backslash and bytes that are not UTF-8 in the target.
  Fetch(port(), CHttpClient::Request("GET", "/nothing?\"\\\xff\xc3\xa9"));
  Fetch(port(), "GET /bare-lf HTTP/1.1\nHost: h\r\n\r\n");
  ASSERT_EQ(host_->Stop(), 0);
  host_.reset();
  std::string error;
  auto objects = ReadJsonLines(log, error);
  std::remove(log.c_str());
  ASSERT_TRUE(objects) << error;
  ASSERT_EQ(objects->size(), 4u);
  struct Row {
    const char* id;
    const char* method;
    const char* target;
    const char* status;
    const char* bytesIn;
  } rows[] = {
      {"1-1", "GET", "/KOBSrv.dll?x", "200", "0"},
      {"1-2", "POST", "/KOBSrv.dll?sleep=50", "200", "5"},
      {"2-1", "GET", "/nothing?\\\"\\\\\uFFFD\xc3\xa9", "404", "0"},
      {"3-1", "-", "-", "400", "0"},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].id);
    JsonObject& o = (*objects)[i];
    for (const char* name : {"id", "time", "remote", "user", "method", "target", "protocol", "status", "bytes_in",
                             "bytes_out", "duration_ms"})
      EXPECT_EQ(o.count(name), 1u) << name;
    EXPECT_EQ(o["id"].value, rows[i].id);
    EXPECT_EQ(o["method"].value, rows[i].method);
    EXPECT_EQ(o["target"].value, rows[i].target);
    EXPECT_EQ(o["status"].type, "int");
    EXPECT_EQ(o["status"].value, rows[i].status);
    EXPECT_EQ(o["bytes_in"].value, rows[i].bytesIn);
    EXPECT_EQ(o["remote"].value, "127.0.0.1");
    EXPECT_EQ(o["user"].type, "null");
    EXPECT_EQ(o["protocol"].value, "HTTP/1.1");
    EXPECT_EQ(o["time"].value.size(), 24u) << o["time"].value;
    EXPECT_EQ(o["duration_ms"].type, "float");
  }
  EXPECT_EQ((*objects)[0]["bytes_out"].value, std::to_string(firstBody));
  // The module held the second answer back 50 ms.
  EXPECT_GE(std::stod((*objects)[1]["duration_ms"].value), 50.0);
}

// The framework's request driver sends the status line and header text, then
// the empty line and the body itself: the host must frame that as one response.
TEST(HostDriverTest, RequestDriverOutputIsFramed) {
  CHostProcess host;
  std::string error;
  ASSERT_TRUE(host.Start({{"--module", CHostProcess::BinDir() + "/DriverProbe.dll"}, {}, false}, error)) << error;
  std::string large(100000, 'z');
  // A reply of the largest read the reference plug-ins answer, with its header.
  std::string largestRead(61440 + 64, 'r');
  struct Case {
    const char* name;
    std::string request;
    bool head;
    unsigned status;
    const char* contentType;
    bool chunked;
    std::string body;
  } cases[] = {
      {"command with a page", CHttpClient::Request("GET", "/KOBSrv.dll?Echo&hello"), false, 200, "text/html", false,
       "hello"},
      {"no output: status line only", CHttpClient::Request("GET", "/KOBSrv.dll"), false, 501, "(none)", false, ""},
      {"other method", CHttpClient::Request("HEAD", "/KOBSrv.dll?Echo&x"), true, 200, "(none)", false, ""},
      {"large page", CHttpClient::Request("POST", "/KOBSrv.dll?Echo", large), false, 200, "text/html", true, large},
      {"after the large page", CHttpClient::Request("GET", "/KOBSrv.dll?Echo&again"), false, 200, "text/html", false,
       "again"},
      {"page of a largest read", CHttpClient::Request("POST", "/KOBSrv.dll?Echo", largestRead), false, 200, "text/html",
       false, largestRead},
  };
  CHttpClient client;
  ASSERT_TRUE(client.Connect(host.Port()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResponse response;
    ASSERT_TRUE(Exchange(client, c.request, response, c.head));
    EXPECT_EQ(response.status(), c.status);
    EXPECT_EQ(response.header("Content-Type"), c.contentType);
    EXPECT_EQ(response.chunked, c.chunked);
    EXPECT_TRUE(response.body() == c.body) << response.body().substr(0, 100);
  }
  HttpResponse refused;
  ASSERT_TRUE(Exchange(
      client, "POST /KOBSrv.dll?Echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n",
      refused));
  EXPECT_EQ(refused.status(), 413u);
  // The body was taken whole before the call, so the connection carries the next request.
  HttpResponse after;
  ASSERT_TRUE(Exchange(client, CHttpClient::Request("GET", "/KOBSrv.dll?Echo&after"), after));
  EXPECT_EQ(after.body(), "after");
  EXPECT_EQ(host.Stop(), 0) << host.ErrorOutput();
}

// A fault of the configuration (the module, its settings, an option) ends the
// start with status 2.
TEST(HostStartTest, FailuresToStartAreClear) {
  struct Case {
    const char* name;
    CHostProcess::Launch launch;
    int exitCode;
    const char* mentions;
  } cases[] = {
      {"module refuses", {{}, {{"KOBSRV_PROBE_REFUSE", "1"}}, true}, 2, "refused to start"},
      {"no such module", {{"--module", "/nonexistent/KOBSrv.dll"}, {}, false}, 2, "cannot load the module"},
      {"not a module", {{"--module", CHostProcess::BinDir() + "/kobsrv-host"}, {}, false}, 2, "module"},
      {"bad option", {{"--threads", "zero"}, {}, true}, 2, "--threads"},

  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    EXPECT_EQ(CHostProcess::RunToExit(c.launch, err), c.exitCode);
    EXPECT_NE(err.find(c.mentions), std::string::npos) << err;
    // Every line the host writes on its error output says how grave it is.
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
      EXPECT_TRUE(std::regex_search(line, std::regex("^(kobsrv-host|KOBSrv\\.dll): (error|warning|info): "))) << line;
  }
}

TEST(HostStartTest, AddressInUseIsClear) {
  boost::asio::io_context io;
  // Port 0 lets the system choose a free port. The acceptor holds it until the end of the test, so
  // the host is sure to find the address taken.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  std::string listen = "127.0.0.1:" + std::to_string(taken.local_endpoint().port());
  std::string err;
  // Status 1, not 2: the options are valid, and it is the state of the machine that prevents the
  // start.
  EXPECT_EQ(CHostProcess::RunToExit({{"--listen", listen}, {}, true}, err), 1);
  EXPECT_NE(err.find("cannot listen on " + listen), std::string::npos) << err;
}

}  // namespace
