// The operator's view of the real host and module: /metrics shows the
// module's open transceivers by plug-in and its commands as they move, and
// /healthz turns 503 while the module cannot answer, then 200 again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "Server/ExchangeMessage.h"
#include "client/ExchangeClient.h"
#include "tests/e2e/support/ModuleHost.h"
#include "tests/fixtures/ScopedTempDir.h"
#include "tests/fixtures/scripted/ScriptedPlugin.h"
#include "tests/host/support/HttpClient.h"
#include "tests/host/support/PrometheusText.h"

namespace {

using Page = std::map<std::string, double>;

// A failed scrape records the failure and yields an empty page, so the test goes on. Looking up a
// missing series with [] then gives 0.
Page Scrape(unsigned short port) {
  HttpResponse response = Fetch(port, CHttpClient::Request("GET", "/metrics"));
  EXPECT_EQ(response.status(), 200u);
  std::string error;
  auto page = ParsePrometheusText(response.body(), error);
  EXPECT_TRUE(page) << error << "\n" << response.body();
  return page ? *page : Page{};
}

// An exchange message as the module reads it: the header fields, then `text`.
std::string Message(std::uint32_t kind, TransceiverHandle handle, std::string_view text) {
  // The header starts as zeros and its first five 32-bit fields are copied over it. The first is
  // the length of the whole message, so "ok" gives kRequestItemNameOffset + 2.
  std::string body(kRequestItemNameOffset, '\0');
  const std::uint32_t fields[] = {static_cast<std::uint32_t>(body.size() + text.size()), kind, 0, handle, 0};
  std::memcpy(body.data(), fields, sizeof fields);
  return body.append(text);
}

// Posts a message built by hand rather than through CExchangeClient, so a test can send any kind,
// kGate included.
HttpResponse Exchange(unsigned short port, const std::string& body) {
  return Fetch(port, CHttpClient::Request("POST", "/KOBSrv.dll?ReceiveData", body));
}

TEST(MonitoringTest, MetricsShowTheModulesTransceiversAndCommands) {
  CScopedTempDir items;
  ASSERT_FALSE(items.Path().empty());
  items.Write("a.txt", "some bytes");
  std::filesystem::create_directory(items.File("dir"));
  items.Write("dir/b.txt", "more");
  CModuleHost host;
  CHostProcess::Launch extra;
  // Port 0 lets the system pick a free port; MetricsPort() tells which one it became.
  extra.args = {"--metrics-listen", "127.0.0.1:0"};
  std::string error;
  ASSERT_TRUE(host.Start(items.Path(), extra, "", error)) << error;
  unsigned short metrics = host.MetricsPort();
  ASSERT_NE(metrics, 0) << host.ErrorOutput();

  // The baseline for the counters: these only grow, so later checks compare differences. Gauges
  // such as the open transceivers are compared directly.
  Page before = Scrape(metrics);
  EXPECT_EQ(before["kobsrv_module_up"], 1);
  EXPECT_EQ(before["kobsrv_healthy"], 1);
  EXPECT_EQ(before["kobsrv_transceivers"], 0);
  EXPECT_GT(before["kobsrv_transceivers_limit"], 0);
  CExchangeClient client(host.ParsedUrl());
  OpenedItem file;
  OpenedItem folder;
  ASSERT_EQ(client.Open("a.txt", &file), S_OK) << client.LastError();
  ASSERT_EQ(client.Open("dir/", &folder), S_OK) << client.LastError();
  // No query at all and MfcISAPICommand=default both count as the command Default, hence the 2
  // expected below.
  EXPECT_EQ(Fetch(host.Port(), CHttpClient::Request("GET", "/KOBSrv.dll")).status(), 200u);
  EXPECT_EQ(Fetch(host.Port(), CHttpClient::Request("GET", "/KOBSrv.dll?MfcISAPICommand=default")).status(), 200u);
  Fetch(host.Port(), CHttpClient::Request("GET", "/KOBSrv.dll?NoSuchCommand"));

  Page open = Scrape(metrics);
  // Uses at(), which throws for a missing series, where [] would quietly read it as 0.
  auto moved = [&](const Page& now, const std::string& series) { return now.at(series) - before.at(series); };
  EXPECT_EQ(open["kobsrv_transceivers"], 2);
  EXPECT_EQ(open["kobsrv_plugin_transceivers{plugin=\"KobSrvItem.dll\"}"], 1);
  EXPECT_EQ(open["kobsrv_plugin_transceivers{plugin=\"ZorvelSrvItem.dll\"}"], 1);
  EXPECT_EQ(open["kobsrv_plugin_transceivers{plugin=\"other\"}"], 0);
  EXPECT_GT(open["kobsrv_listing_bytes"], 0);  // the open folder's listing
  EXPECT_EQ(moved(open, "kobsrv_module_requests_total{command=\"ReceiveData\"}"), 2);
  EXPECT_EQ(moved(open, "kobsrv_module_requests_total{command=\"Default\"}"), 2);
  EXPECT_EQ(moved(open, "kobsrv_module_requests_total{command=\"other\"}"), 1);
  // Only the presence of the series is checked here, not its value.
  EXPECT_EQ(open.count("kobsrv_pool_blocks{state=\"in_use\"}"), 1u);
  EXPECT_EQ(open["kobsrv_module_errors_total"], 0);

  EXPECT_EQ(client.Close(file.handle), S_OK);
  EXPECT_EQ(client.Close(folder.handle), S_OK);
  Page closed = Scrape(metrics);
  EXPECT_EQ(closed["kobsrv_transceivers"], 0);
  EXPECT_EQ(closed["kobsrv_plugin_transceivers{plugin=\"KobSrvItem.dll\"}"], 0);
  // Two opens and two closes.
  EXPECT_EQ(moved(closed, "kobsrv_module_requests_total{command=\"ReceiveData\"}"), 4);
  // The four exchanges and the two Default requests. The scrape made in between is not among them,
  // so requests to the metrics port do not count here.
  EXPECT_EQ(moved(closed, "kobsrv_requests_total{class=\"2xx\"}"), 6);
  EXPECT_EQ(moved(closed, "kobsrv_requests_total{class=\"4xx\"}"), 1);  // the command the module has not
  // A pool block is in use only while a reply is being written.
  EXPECT_EQ(closed["kobsrv_pool_blocks{state=\"in_use\"}"], 0);
  EXPECT_EQ(host.Stop(), 0) << host.ErrorOutput();
}

// Waits (bounded) until /healthz answers `status`; its last body.
bool HealthBecomes(unsigned short port, unsigned status, std::string* body) {
  // The pauses add up to 10 s, and the fetches take their own time on top. On failure the body of
  // the last answer is left for the caller's message.
  for (int i = 0; i < 100; ++i) {
    HttpResponse response = Fetch(port, CHttpClient::Request("GET", "/healthz"));
    *body = response.body();
    if (response.status() == status) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST(MonitoringTest, HealthTurns503WhileTheModuleCannotAnswer) {
  CScopedTempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  // The module beside the scripted plug-ins, one of whose relays waits for a file.
  std::filesystem::create_directory(dir.File("module"));
  std::filesystem::create_directory(dir.File("items"));
  for (const char* file : {"KOBSrv.dll", "tarnvik.dll"})
    std::filesystem::copy_file(CHostProcess::BinDir() + "/" + file, dir.File("module/") + file);
  // The scripted plug-ins carry the file names of the real ones, so they take their place beside
  // the copied module.
  for (const char* file : {"KobSrvItem.dll", "ZorvelSrvItem.dll"})
    std::filesystem::copy_file(CHostProcess::BinDir() + "/../fixtures/scripted/" + file, dir.File("module/") + file);
  // Only the path is fixed here. The file must not exist yet, because its appearance is what opens
  // the gate.
  const std::string gate = dir.File("gate");
  CModuleHost host;
  CHostProcess::Launch extra;
  extra.args = {"--metrics-listen", "127.0.0.1:0"};
  extra.env = {{"KOBSRV_SCRIPTED_GATE", gate}};
  std::string error;
  ASSERT_TRUE(host.Start(dir.File("items"), extra, dir.File("module/KOBSrv.dll"), error)) << error;
  unsigned short metrics = host.MetricsPort();
  ASSERT_NE(metrics, 0) << host.ErrorOutput();
  std::string health;
  // Healthy first, so that the 503 further down can be put down to the held exchange and not to a
  // slow start.
  ASSERT_TRUE(HealthBecomes(metrics, 200, &health)) << health;

  HttpResponse opened = Exchange(host.Port(), Message(EXCHANGE_OPEN, 0, "ok"));
  ASSERT_EQ(opened.status(), 200u);
  ASSERT_GE(opened.body().size(), kReplyHeaderSize);
  TransceiverHandle handle = 0;
  // The reply carries the handle at the same offset as a request. It is copied out because bytes
  // in a string need not be aligned for the type; the size check above must come first.
  std::memcpy(&handle, opened.body().data() + kRequestHandleOffset, sizeof handle);
  ASSERT_NE(handle, 0u);
  // This exchange holds the module until the gate opens.
  auto held = std::async(std::launch::async, [&] { return Exchange(host.Port(), Message(kGate, handle, "held")); });

  // Until the gate file is written the checks are EXPECT, not ASSERT. An early return would
  // destroy the future from std::async, which waits for its thread, while the exchange is still
  // held.
  EXPECT_TRUE(HealthBecomes(metrics, 503, &health)) << health;
  EXPECT_EQ(health, "the module did not answer within 1 s\n");
  Page page = Scrape(metrics);
  EXPECT_EQ(page["kobsrv_module_up"], 0);
  EXPECT_EQ(page["kobsrv_healthy"], 0);
  // While the module is silent its own figures are left out of the page. count() is needed to see
  // that, as [] would give 0 either way.
  EXPECT_EQ(page.count("kobsrv_transceivers"), 0u);
  EXPECT_EQ(page.count("kobsrv_requests_total{class=\"2xx\"}"), 1u);  // the host's own figures are there

  // The empty file opens the gate. The clock starts after it, so the 3 s below measure the
  // recovery alone, well under what HealthBecomes would wait.
  dir.Write("gate", "");
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(HealthBecomes(metrics, 200, &health)) << health;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // Waits for the held exchange to end, so nothing is using the handle any more when it is closed
  // below.
  HttpResponse echoed = held.get();
  EXPECT_EQ(echoed.status(), 200u);
  // The transceiver has outlived the stall, and its figure is back on the page.
  EXPECT_EQ(Scrape(metrics)["kobsrv_transceivers"], 1);
  // Closed, since a transceiver still open at the stop is dropped without a call.
  EXPECT_EQ(Exchange(host.Port(), Message(EXCHANGE_CLOSE, handle, "")).status(), 200u);
  EXPECT_EQ(Scrape(metrics)["kobsrv_transceivers"], 0);
  EXPECT_EQ(host.Stop(), 0) << host.ErrorOutput();
}

}  // namespace
