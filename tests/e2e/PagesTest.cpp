// The module's own pages through the real host: the default page for a plain
// GET, and error statuses with their pages as the module sends them.
#include <gtest/gtest.h>

#include "tests/e2e/support/ItemHostTest.h"
#include "tests/host/support/HttpClient.h"

namespace {

using PagesTest = ItemHostTest;

TEST_F(PagesTest, DefaultAndErrorPagesArriveAsTheModuleSendsThem) {
  struct Row {
    std::string request;
    unsigned status;
    const char* start;   // of the body
    const char* detail;  // somewhere in the body
  } rows[] = {
      {CHttpClient::Request("GET", "/KOBSrv.dll"), 200, "<html><head><title>", "CKOBSrvExtension::Default()"},
      {CHttpClient::Request("GET", "/KOBSrv.dll?Default"), 200, "<html><head><title>", "CKOBSrvExtension::Default()"},
      {CHttpClient::Request("GET", "/KOBSrv.dll?Default&x"), 400, "<h1>HTTP Error 400</h1>", "<code>Default</code>"},
      {CHttpClient::Request("POST", "/KOBSrv.dll?Nope", "x"), 501, "<h1>HTTP Error 501</h1>", "<code>Nope</code>"},
      {CHttpClient::Request("POST", "/KOBSrv.dll?Nope", ""), 501, "<h1>HTTP Error 501</h1>", "<code>Nope</code>"},
      {CHttpClient::Request("POST", "/KOBSrv.dll?%3Cb%3E", "x"), 501, "<h1>HTTP Error 501</h1>",
       "<code>%3Cb%3E</code>"},
  };
  // One connection for all: every page is framed so that the next request follows.
  CHttpClient http;
  ASSERT_TRUE(http.Connect(host_.Port()));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    HttpResponse response;
    std::string error;
    ASSERT_TRUE(http.Exchange(row.request, response, error)) << error;
    EXPECT_EQ(response.status(), row.status);
    EXPECT_EQ(response.header("Content-Type"), "text/html");
    EXPECT_EQ(response.header("Content-Length"), std::to_string(response.body().size()));
    EXPECT_EQ(response.body().rfind(row.start, 0), 0u) << response.body();
    EXPECT_NE(response.body().find(row.detail), std::string::npos) << response.body();
    const std::string end = "</body></html>";
    EXPECT_TRUE(response.body().size() >= end.size() &&
                response.body().compare(response.body().size() - end.size(), end.size(), end) == 0)
        << response.body();
  }
}

}  // namespace
