#include "framework/ErrorPage.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "framework/CommandResult.h"
#include "framework/CommandServer.h"
#include "framework/RequestContext.h"
#include "framework/ResponseStream.h"
#include "platform/ModuleState.h"
#include "tests/fixtures/TestHost.h"

namespace {

const StringResource kTexts[] = {
    {IDS_ERROR_TITLE, "<h1>%d</h1>"}, {IDS_ERROR_OTHER, "other %d"},   {IDS_ERROR_400, "bad [%s]"},
    {IDS_ERROR_401, "unauthorized"},  {IDS_ERROR_403, "forbidden"},    {IDS_ERROR_404, "missing"},
    {IDS_ERROR_500, "broken"},        {IDS_ERROR_501, "unknown [%s]"},
};
const ModuleState kModule{"Test.dll", kTexts, std::size(kTexts)};

// A server whose own page operations write other markup: the error page must
// use the base class's, whatever a derived class makes of them.
class CRestyledServer : public CCommandServer {
 public:
  CRestyledServer() : CCommandServer('&') {}
  void WriteHtmlContentType(CRequestContext* ctx) override { WriteHeaderLine(ctx, "Content-Type: text/plain\r\n"); }
  void WriteHtmlEnd(CRequestContext* ctx) override { ctx->stream->WriteText("<end>"); }
};

struct PageResult {
  BOOL written;
  std::string content;
  DWORD headerLength;
};

// Runs one page through a fresh server and context. The module scope comes first because the page
// looks up its texts in the current module. The command result passed is CMD_NOT_FOUND for each
// page, so differences between pages come from the status, the request and the texts.
PageResult WritePage(const ModuleState* module, CTestHost& host, DWORD status, const char* before = "handler output") {
  CModuleStateScope scope(module);
  CRestyledServer server;
  CRequestContext ctx(host.ecb());
  ctx.stream = new CResponseStream(4096);
  // This output must be gone from a written page and must survive when no page can be written.
  ctx.stream->WriteText(before);
  host.ecb()->dwHttpStatusCode = status;
  const BOOL written = server.WriteErrorPage(&ctx, CMD_NOT_FOUND);
  // The buffer is copied into a string here, before the context and its stream go out of scope.
  return {written, std::string(reinterpret_cast<char*>(ctx.stream->buffer()), ctx.stream->length()), ctx.headerLength};
}

const std::string kHeader = "Content-Type: text/html\r\n";

TEST(ErrorPageTest, PagePerStatus) {
  // Statuses without a text of their own, such as 302 and 204, fall back to the "other" text with
  // the number filled in. Request text is escaped before it enters the page: the quote in the last
  // query comes out as &#39;, and the angle brackets as &lt; and &gt;.
  struct Case {
    DWORD status;
    const char* query;
    const char* body;
  } cases[] = {
      {400, "Default", "<h1>400</h1>bad [Default]</body></html>"},
      {401, "x", "<h1>401</h1>unauthorized</body></html>"},
      {403, "x", "<h1>403</h1>forbidden</body></html>"},
      {404, "x", "<h1>404</h1>missing</body></html>"},
      {500, "x", "<h1>500</h1>broken</body></html>"},
      {501, "Nope", "<h1>501</h1>unknown [Nope]</body></html>"},
      {302, "x", "<h1>302</h1>other 302</body></html>"},
      {204, "x", "<h1>204</h1>other 204</body></html>"},
      {501, "<b a='1'>&", "<h1>501</h1>unknown [&lt;b a=&#39;1&#39;&gt;&amp;]</body></html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    auto host = CTestHost::Get(c.query);
    const PageResult page = WritePage(&kModule, host, c.status);
    EXPECT_TRUE(page.written);
    EXPECT_EQ(page.content, kHeader + c.body);
    // The header line is part of the buffer, and headerLength marks where the body starts: 25
    // bytes, counting the line end.
    EXPECT_EQ(page.headerLength, kHeader.size());
  }
}

TEST(ErrorPageTest, BadRequestFallsBackToPathInfo) {
  CTestHost::Request request("GET");
  // With no query at all, the path is what the 400 text names.
  request.nullQuery = true;
  request.pathInfo = "/items/x";
  CTestHost withPath(request);
  EXPECT_EQ(WritePage(&kModule, withPath, 400).content, kHeader + "<h1>400</h1>bad [/items/x]</body></html>");

  CTestHost::Request bare("GET");
  bare.nullQuery = true;
  CTestHost withNothing(bare);
  // With neither query nor path there is nothing to fill in, and the format is written as it
  // stands, placeholder included.
  EXPECT_EQ(WritePage(&kModule, withNothing, 400).content, kHeader + "<h1>400</h1>bad [%s]</body></html>");
}

TEST(ErrorPageTest, MissingTextsAndStream) {
  auto host = CTestHost::Get("q");
  const ModuleState empty{"Empty.dll", nullptr, 0};
  const PageResult none = WritePage(&empty, host, 500);
  EXPECT_FALSE(none.written);
  // The lookup of texts has to fail before the stream is emptied, or the handler's output would be
  // lost with nothing in its place.
  EXPECT_EQ(none.content, "handler output");  // untouched

  const StringResource noTitle[] = {{IDS_ERROR_500, "broken"}};
  const ModuleState untitled{"T.dll", noTitle, 1};
  // A missing title alone does not stop the page; it starts directly with the detail.
  EXPECT_EQ(WritePage(&untitled, host, 500).content, kHeader + "broken</body></html>");

  CModuleStateScope scope(&kModule);
  CCommandServer server('&');
  // This context is given no stream, so there is nowhere to write and the call returns FALSE.
  CRequestContext ctx(host.ecb());
  EXPECT_FALSE(server.WriteErrorPage(&ctx, CMD_NO_STREAM));
}

TEST(ErrorPageTest, BuffersCutLongTexts) {
  const std::string longTitle = std::string(300, 't') + "%d" + std::string(300, 'u');
  const std::string longDetail(200, 'd');
  const StringResource texts[] = {{IDS_ERROR_TITLE, longTitle.c_str()}, {IDS_ERROR_404, longDetail.c_str()}};
  const ModuleState module{"Long.dll", texts, 2};
  auto host = CTestHost::Get("q");
  const PageResult page = WritePage(&module, host, 404);
  // The title format holds 255 characters (its placeholder cut off); the detail 131.
  EXPECT_EQ(page.content, kHeader + std::string(255, 't') + std::string(131, 'd') + "</body></html>");

  // The limit applies to the format, before the number goes in. Of this title "%d" and 253 letters
  // are kept, 255 characters; with 404 filled in the result is 256 long and must not be cut again.
  const std::string wideTitle = "%d" + std::string(600, 'w');
  const StringResource wide[] = {{IDS_ERROR_TITLE, wideTitle.c_str()}, {IDS_ERROR_404, "x"}};
  const ModuleState wideModule{"Wide.dll", wide, 2};
  const PageResult widePage = WritePage(&wideModule, host, 404);
  EXPECT_EQ(widePage.content, kHeader + "404" + std::string(253, 'w') + "x</body></html>");
}

TEST(ErrorPageTest, TextsWithUnexpectedPlaceholdersAreWrittenUnchanged) {
  // The title may take a number and the 501 text a string, so neither format here fits. Handing
  // them to a printf function would read arguments that were never passed, and %n would store
  // through one.
  const StringResource texts[] = {{IDS_ERROR_TITLE, "%s%s"}, {IDS_ERROR_501, "%d %n"}};
  const ModuleState module{"Odd.dll", texts, 2};
  auto host = CTestHost::Get("q");
  EXPECT_EQ(WritePage(&module, host, 501).content, kHeader + "%s%s%d %n</body></html>");
}

}  // namespace
