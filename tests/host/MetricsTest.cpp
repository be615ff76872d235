// The operator's listener: /healthz and /metrics scraped over HTTP while the
// host serves the probe module, the counters checked against what was sent,
// the page read with a strict reader of the Prometheus text format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Server/KOBSrv/ServerStatistics.h"
#include "host/HostMetrics.h"
#include "host/MetricsPage.h"
#include "tests/host/support/HostProcess.h"
#include "tests/host/support/HttpClient.h"
#include "tests/host/support/PrometheusText.h"

namespace {

TEST(MetricsPageTest, ReaderRefusesWhatIsNotTheFormat) {
  const std::string ok = "# HELP a_total A.\n# TYPE a_total counter\na_total{x=\"1\"} 3\n";
  struct Case {
    const char* name;
    std::string text;
  } bad[] = {
      {"no final line feed", "# TYPE a_total counter\na_total 1"},
      {"counter without _total", "# TYPE a counter\na 1\n"},
      {"TYPE after samples", "a_total 1\n# TYPE a_total counter\n"},
      {"two TYPEs", "# TYPE a gauge\n# TYPE a gauge\na 1\n"},
      {"family apart", "# TYPE a gauge\n# TYPE b gauge\na 1\nb 1\na{x=\"1\"} 2\n"},
      {"series twice", "# TYPE a gauge\na{x=\"1\"} 1\na{x=\"1\"} 2\n"},
      {"bad value", "# TYPE a gauge\na one\n"},
      {"bad escape", "# TYPE a gauge\na{x=\"\\t\"} 1\n"},
      {"unquoted label", "# TYPE a gauge\na{x=1} 1\n"},
      {"negative counter", "# TYPE a_total counter\na_total -1\n"},
      {"a comment", "# just a comment\n"},
      {"no +Inf bucket", "# TYPE h histogram\nh_bucket{le=\"1\"} 1\nh_sum 1\nh_count 1\n"},
      {"falling buckets", "# TYPE h histogram\nh_bucket{le=\"1\"} 2\nh_bucket{le=\"+Inf\"} 1\nh_sum 1\nh_count 1\n"},
      {"count apart from +Inf", "# TYPE h histogram\nh_bucket{le=\"+Inf\"} 2\nh_sum 1\nh_count 1\n"},
  };
  std::string error;
  ASSERT_TRUE(ParsePrometheusText(ok, error)) << error;
  for (const auto& c : bad) EXPECT_FALSE(ParsePrometheusText(c.text, error)) << c.name;
}

// Renders figures filled in by hand, without a host process, and reads the page back. Slots get
// different numbers, so a value printed under the wrong label shows up.
TEST(MetricsPageTest, EveryFamilyParses) {
  HostFigures figures;
  CCommandLabels labels({"ReceiveData", "Default"}, "Default");
  // Only a pointer is stored, so labels has to outlive both RenderMetrics calls below.
  figures.labels = &labels;
  figures.requests.byStatus = {1, 2, 3, 4, 5, 6};
  // Slots 0 and 1 belong to the two names given to labels; slot 2, just past them, collects the
  // commands reported as "other".
  figures.requests.byCommand[2] = 7;
  // Each slot holds only its own requests, while the page adds them up: 2 in the first slot give 2
  // at le 0.0001 and still 2 at le 10. The one in the last slot took longer than 10 s, so it
  // appears only in the count, 2 + 1 = 3.
  figures.requests.buckets[0] = 2;
  figures.requests.buckets[CHostMetrics::kBuckets - 1] = 1;
  // Kept in microseconds but printed in seconds: 12,000,000 becomes 12.
  figures.requests.durationMicros = 12'000'000;
  figures.moduleTells = figures.moduleAnswered = true;
  figures.module.openTransceivers = 3;
  figures.module.pluginNames[0] = "ZorvelSrvItem.dll";
  figures.module.pluginNames[1] = "Kob\"Srv\\Item\n.dll";  // a label value that needs escaping
  figures.module.pluginTransceivers[1] = 3;
  std::string error;
  auto page = ParsePrometheusText(RenderMetrics(figures), error);
  ASSERT_TRUE(page) << error << "\n" << RenderMetrics(figures);
  auto& m = *page;
  EXPECT_EQ(m["kobsrv_requests_total{class=\"other\"}"], 6);
  EXPECT_EQ(m["kobsrv_module_requests_total{command=\"other\"}"], 7);
  EXPECT_EQ(m["kobsrv_request_duration_seconds_bucket{le=\"0.0001\"}"], 2);
  EXPECT_EQ(m["kobsrv_request_duration_seconds_bucket{le=\"10\"}"], 2);
  EXPECT_EQ(m["kobsrv_request_duration_seconds_count"], 3);
  EXPECT_EQ(m["kobsrv_request_duration_seconds_sum"], 12);
  // The reader undoes the escapes, so the key holds the raw quote, backslash and line feed.
  // Finding it shows that rendering and reading together return the plugin name unchanged.
  EXPECT_EQ(m["kobsrv_plugin_transceivers{plugin=\"Kob\"Srv\\Item\n.dll\"}"], 3);
  EXPECT_EQ(m["kobsrv_module_up"], 1);
}

TEST(CommandLabelsTest, QueryNamesTheCommandAsTheDispatchReadsIt) {
  CCommandLabels labels({"ReceiveData", "Default"}, "Default");
  struct Case {
    const char* method;
    const char* query;
    const char* label;
  } cases[] = {
      {"POST", "ReceiveData", "ReceiveData"},
      {"POST", "receivedata", "ReceiveData"},
      {"GET", "ReceiveData&x=1", "ReceiveData"},
      {"GET", "Default?x", "Default"},
      {"GET", "", "Default"},
      {"POST", "", "Default"},
      {"GET", "MfcISAPICommand=default&a=1", "Default"},
      {"GET", "mfcisapicommand=ReceiveData", "ReceiveData"},
      {"GET", "MfcISAPICommand=", "Default"},
      {"POST", "ReceiveData&x", "other"},  // a POST's whole query string is the name
      {"GET", "Nope", "other"},
      {"HEAD", "Default", "other"},  // the driver dispatches GET and POST only
      {"GET", "ReceiveDataX", "other"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(labels.Name(labels.Of(c.method, c.query)), c.label) << c.method << " ?" << c.query;
  CCommandLabels none;
  EXPECT_EQ(none.Name(none.Of("GET", "")), "other");
}

// Runs a real host for each test. Start has to come first, since the ports are known only once the
// host is up. TearDown also expects exit code 0, so a host that ends badly fails a test whose own
// checks passed.
class MetricsTest : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> args = {}) {
    // Port 0 lets the system pick a free port, so tests don't collide; MetricsPort then tells
    // which one it was.
    args.insert(args.end(), {"--metrics-listen", "127.0.0.1:0"});
    std::string error;
    ASSERT_TRUE(host_.Start({args, {}}, error)) << error;
    metrics_ = host_.MetricsPort();
    ASSERT_NE(metrics_, 0) << host_.ErrorOutput();
  }
  void TearDown() override { EXPECT_EQ(host_.Stop(), 0) << host_.ErrorOutput(); }
  std::map<std::string, double> Scrape() {
    HttpResponse response = Fetch(metrics_, CHttpClient::Request("GET", "/metrics"));
    EXPECT_EQ(response.status(), 200u);
    EXPECT_EQ(response.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    std::string error;
    auto page = ParsePrometheusText(response.body(), error);
    EXPECT_TRUE(page) << error << "\n" << response.body();
    // A failed parse is already reported above; the empty map lets the caller go on, with series
    // looked up by [] reading as 0.
    return page ? *page : std::map<std::string, double>{};
  }

  CHostProcess host_;
  unsigned short metrics_ = 0;
};

TEST_F(MetricsTest, CountersMoveByWhatWasSent) {
  Start();
  auto before = Scrape();
  struct Sent {
    std::string request;
    unsigned status;
  } sent[] = {
      {CHttpClient::Request("GET", "/KOBSrv.dll?x"), 200},
      {CHttpClient::Request("GET", "/KOBSrv.dll?status=404"), 404},
      {CHttpClient::Request("GET", "/KOBSrv.dll?status=503"), 503},
      {CHttpClient::Request("POST", "/KOBSrv.dll?big=3000", std::string(1000, 'b')), 200},
      {CHttpClient::Request("GET", "/elsewhere"), 404},  // the host's own answer
  };
  CHttpClient client;
  ASSERT_TRUE(client.Connect(host_.Port()));
  for (const auto& s : sent) {
    HttpResponse response;
    std::string error;
    ASSERT_TRUE(client.Exchange(s.request, response, error)) << error;
    EXPECT_EQ(response.status(), s.status);
  }
  auto after = Scrape();
  auto moved = [&](const std::string& series) { return after[series] - before[series]; };
  EXPECT_EQ(moved("kobsrv_requests_total{class=\"2xx\"}"), 2);
  EXPECT_EQ(moved("kobsrv_requests_total{class=\"4xx\"}"), 2);
  EXPECT_EQ(moved("kobsrv_requests_total{class=\"5xx\"}"), 1);
  // The probe module tells no commands: its four calls are "other"; the host's 404 is none.
  EXPECT_EQ(moved("kobsrv_module_requests_total{command=\"other\"}"), 4);
  EXPECT_EQ(moved("kobsrv_request_duration_seconds_count"), 5);
  EXPECT_EQ(moved("kobsrv_request_duration_seconds_bucket{le=\"+Inf\"}"), 5);
  EXPECT_GT(moved("kobsrv_request_duration_seconds_sum"), 0);
  EXPECT_EQ(moved("kobsrv_request_body_bytes_total"), 1000);
  EXPECT_GE(moved("kobsrv_response_body_bytes_total"), 3000);
  EXPECT_EQ(after["kobsrv_connections"], 1);
  EXPECT_EQ(moved("kobsrv_connections_accepted_total"), 1);
  EXPECT_EQ(after.count("kobsrv_module_up"), 0u);  // the probe has no figures to tell
}

TEST_F(MetricsTest, RefusedConnectionsAreCounted) {
  Start({"--max-connections", "1"});
  CHttpClient first;
  ASSERT_TRUE(first.Connect(host_.Port()));
  HttpResponse response;
  std::string error;
  ASSERT_TRUE(first.Exchange(CHttpClient::Request("GET", "/KOBSrv.dll?x"), response, error)) << error;
  // The first connection is busy in a call (it waits for nothing), so the second finds no room.
  ASSERT_TRUE(first.Send(CHttpClient::Request("GET", "/KOBSrv.dll?sleep=1500")));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Fetch(host_.Port(), CHttpClient::Request("GET", "/KOBSrv.dll?x")).status(), 503u);
  auto page = Scrape();
  EXPECT_EQ(page["kobsrv_connections_refused_total{reason=\"limit\"}"], 1);
  EXPECT_EQ(page["kobsrv_connections"], 1);
  ASSERT_TRUE(first.Read(response, error)) << error;
}

TEST_F(MetricsTest, ListenerAnswersHealthAndRefusesTheRest) {
  Start();
  struct Case {
    std::string request;
    unsigned status;
    std::string body;
  } cases[] = {
      {CHttpClient::Request("GET", "/healthz"), 200, "ok\n"},
      {CHttpClient::Request("GET", "/healthz?verbose"), 200, "ok\n"},
      {CHttpClient::Request("GET", "/KOBSrv.dll"), 404, "/healthz or /metrics\n"},
      {CHttpClient::Request("POST", "/metrics", "x"), 405, "GET or HEAD only\n"},
  };
  CHttpClient client;
  ASSERT_TRUE(client.Connect(metrics_));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // One kept connection for all of them: a scraper keeps its connection.
    HttpResponse response;
    std::string error;
    ASSERT_TRUE(client.Exchange(c.request, response, error)) << error;
    EXPECT_EQ(response.status(), c.status);
    EXPECT_EQ(response.body(), c.body);
  }
  HttpResponse head = Fetch(metrics_, CHttpClient::Request("HEAD", "/metrics"), true);
  EXPECT_EQ(head.status(), 200u);
  EXPECT_TRUE(head.body().empty());
}

}  // namespace
