// The host under many connections at once, and while it stops.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/host/support/HostProcess.h"
#include "tests/host/support/HttpClient.h"

namespace {

// Sixty-four times the four threads the first test starts, so connections have to share threads.
// The count is even and a multiple of eight, which fixes the mix of request kinds chosen from the
// index.
constexpr int kConnections = 256;
// Bound on the polls for a stopped listener.
constexpr int kConnectTries = 3000;

// Opens the gate for requests sent with gate= and this path. The temporary stream closes at the
// end of the statement, so the file is complete when the call returns.
void Touch(const std::string& path) { std::ofstream(path) << "open\n"; }

TEST(HostConcurrencyTest, ManyConnectionsAtOnce) {
  std::string record = CHostProcess::TempPath("record");
  CHostProcess host;
  std::string error;
  ASSERT_TRUE(host.Start({{"--threads", "4"}, {{"KOBSRV_PROBE_RECORD", record}}}, error)) << error;
  std::vector<std::unique_ptr<CHttpClient>> clients;
  for (int i = 0; i < kConnections; ++i) {
    clients.push_back(std::make_unique<CHttpClient>());
    ASSERT_TRUE(clients.back()->Connect(host.Port())) << i;
  }
  // Two rounds on every connection, all sent before any answer is read.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kConnections; ++i) {
      // The tag is unique to connection and round, such as c8r1, so an answer sent to the wrong
      // connection or left from the earlier round fails the search below.
      std::string query = "c" + std::to_string(i) + "r" + std::to_string(round);
      // Odd connections post the tag as query and body, even ones use GET. Indexes 0, 8, 16 and so
      // on add a sleep, so neighbouring calls take different times; c8r0&sleep=5 still matches the
      // search for query=c8r0.
      std::string request = i % 2
                                ? CHttpClient::Request("POST", "/KOBSrv.dll?" + query, query)
                                : CHttpClient::Request("GET", "/KOBSrv.dll?" + query + (i % 8 == 0 ? "&sleep=5" : ""));
      ASSERT_TRUE(clients[i]->Send(request));
    }
    for (int i = 0; i < kConnections; ++i) {
      SCOPED_TRACE(i);
      HttpResponse response;
      ASSERT_TRUE(clients[i]->Read(response, error)) << error;
      std::string query = "c" + std::to_string(i) + "r" + std::to_string(round);
      EXPECT_EQ(response.status(), 200u);
      EXPECT_NE(response.body().find("query=" + query), std::string::npos) << response.body();
      if (i % 2) {
        EXPECT_NE(response.body().find("body=" + query), std::string::npos);
      }
    }
  }
  clients.clear();
  EXPECT_EQ(host.Stop(), 0) << host.ErrorOutput();
  auto lines = ReadLines(record);
  // Two rounds on 256 connections make 512 calls. The record is read after the host has stopped,
  // when no call can still add to it.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "end"), 2 * kConnections);
  std::remove(record.c_str());
}

TEST(HostConcurrencyTest, SlowModuleCallLeavesOtherConnectionsServed) {
  std::string record = CHostProcess::TempPath("record");
  std::string gate = CHostProcess::TempPath("gate");
  CHostProcess host;
  std::string error;
  ASSERT_TRUE(host.Start({{"--threads", "2"}, {{"KOBSRV_PROBE_RECORD", record}}}, error)) << error;
  CHttpClient slow;
  ASSERT_TRUE(slow.Connect(host.Port()));
  ASSERT_TRUE(slow.Send(CHttpClient::Request("GET", "/KOBSrv.dll?gate=" + gate)));
  // Without this wait the quick requests could be over before the slow call had entered the
  // module, and the test would prove nothing.
  ASSERT_TRUE(WaitForLines(record, "begin", 1));
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(Fetch(host.Port(), CHttpClient::Request("GET", "/KOBSrv.dll?quick")).status(), 200u) << i;
  }
  // Stays after the loop: the quick requests must be answered while the slow call still holds one
  // of the two threads.
  Touch(gate);
  HttpResponse response;
  ASSERT_TRUE(slow.Read(response, error)) << error;
  EXPECT_EQ(response.status(), 200u);
  EXPECT_EQ(host.Stop(), 0) << host.ErrorOutput();
  std::remove(record.c_str());
  std::remove(gate.c_str());
}

TEST(HostConcurrencyTest, StopFinishesRequestsInFlightAndTerminatesOnce) {
  constexpr int kInFlight = 3;
  std::string record = CHostProcess::TempPath("record");
  std::string gate = CHostProcess::TempPath("gate");
  CHostProcess host;
  std::string error;
  ASSERT_TRUE(host.Start({{"--threads", "4"}, {{"KOBSRV_PROBE_RECORD", record}}}, error)) << error;
  std::string body = std::string(100000, 'p');
  std::vector<std::unique_ptr<CHttpClient>> clients;
  for (int i = 0; i < kInFlight; ++i) {
    clients.push_back(std::make_unique<CHttpClient>());
    ASSERT_TRUE(clients.back()->Connect(host.Port()));
    ASSERT_TRUE(clients.back()->Send(CHttpClient::Request("POST", "/KOBSrv.dll?gate=" + gate, body)));
  }
  CHttpClient idle;
  ASSERT_TRUE(idle.Connect(host.Port()));
  // The idle connection sent no request, so just the three gated posts count here.
  ASSERT_TRUE(WaitForLines(record, "begin", kInFlight));

  // A signal instead of Stop, because the checks below look at the host while it is still
  // stopping; Wait collects the exit code later.
  host.Signal(SIGTERM);
  // Once the listener is gone, new connections are refused.
  int tries = 0;
  // The pauses alone add up to 30 seconds at 3000 tries of 10 ms. Leaving by break keeps tries
  // below the bound, which is what the check after the loop tests.
  for (; tries < kConnectTries; ++tries) {
    CHttpClient probe;
    if (!probe.Connect(host.Port())) break;
    probe.Close();
    usleep(10'000);
  }
  EXPECT_LT(tries, kConnectTries) << "the host kept accepting";
  // Checked before the gate opens, so the idle connection cannot be waiting for the requests in
  // flight.
  EXPECT_TRUE(idle.ReadsEndOfStream()) << "an idle connection ends at once";
  Touch(gate);
  for (auto& client : clients) {
    HttpResponse response;
    ASSERT_TRUE(client->Read(response, error)) << error;
    EXPECT_EQ(response.status(), 200u);
    EXPECT_EQ(response.header("Connection"), "close");
    EXPECT_NE(response.body().find("body=" + body), std::string::npos);
  }
  EXPECT_EQ(host.Wait(), 0) << host.ErrorOutput();
  auto lines = ReadLines(record);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "terminate"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "end"), kInFlight);
  // Calling back() on an empty vector is undefined, so the test ends here if nothing was recorded.
  ASSERT_FALSE(lines.empty());
  // Being last shows that the module was terminated after the final request had ended.
  EXPECT_EQ(lines.back(), "terminate");
  std::remove(record.c_str());
  std::remove(gate.c_str());
}

}  // namespace
