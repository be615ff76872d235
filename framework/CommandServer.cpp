#include "framework/CommandServer.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "framework/RequestContext.h"
#include "framework/ResponseStream.h"
#include "platform/SystemMemory.h"

CCommandServer* currentServer = nullptr;

namespace {

constexpr DWORD kDefaultGrowBy = 4096;

struct StatusText {
  DWORD code;
  const char* text;
};

// Searched in this order; the row with code 0 ends the table.
constexpr StatusText kStatusTexts[] = {
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {204, "No Content"},
    {302, "Moved Temporarily"},
    {301, "Moved Permanently"},
    {304, "Not Modified"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {413, "Request entity was too large"},
    {429, "Too Many Requests"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {0, nullptr},
};

const StatusText* FindStatus(DWORD code) {
  for (const StatusText* row = kStatusTexts; row->text != nullptr; ++row) {
    if (row->code == code) return row;
  }
  return nullptr;
}

}  // namespace

CCommandServer::CCommandServer(char separator) : lock(nullptr), paramSeparator(separator) {
  currentServer = this;
  // On failure lock stays null: InvokeCommand then refuses commands that have a parameter-names
  // row with CMD_INTERNAL, while the others still run.
  lock = static_cast<CRITICAL_SECTION*>(LocalAlloc(LMEM_ZEROINIT, sizeof(CRITICAL_SECTION)));
  if (lock != nullptr) InitializeCriticalSection(lock);
}

CCommandServer::~CCommandServer() {
  if (lock != nullptr) {
    DeleteCriticalSection(lock);
    LocalFree(lock);
    lock = nullptr;
  }
  currentServer = nullptr;
}

BOOL CCommandServer::TerminateExtension(DWORD) { return TRUE; }

BOOL CCommandServer::GetExtensionVersion(HSE_VERSION_INFO* info) {
  info->dwExtensionVersion = MakeExtensionVersion(HSE_VERSION_MAJOR, HSE_VERSION_MINOR);
  info->lpszExtensionDesc[0] = '\0';
  return TRUE;
}

// A failed allocation yields null instead of an exception, which DispatchCommand reports as
// CMD_NO_STREAM.
CResponseStream* CCommandServer::CreateResponseStream() { return new (std::nothrow) CResponseStream(kDefaultGrowBy); }

BOOL CCommandServer::AcceptRequest(CRequestContext*) { return TRUE; }

// Null makes FindCommand return no row for any name; KOB_END_COMMAND_MAP overrides this in classes
// with commands.
const CommandMap* CCommandServer::GetCommandMap() { return nullptr; }

void CCommandServer::WriteHtmlContentType(CRequestContext* ctx) { WriteHeaderLine(ctx, "Content-Type: text/html\r\n"); }

void CCommandServer::WriteHtmlHead(CRequestContext* ctx) {
  if (ctx->stream == nullptr) return;
  ctx->stream->WriteText("<html><head><title>");
  if (const char* title = HtmlTitle()) ctx->stream->WriteText(title);
  ctx->stream->WriteText("</title></head><body>");
}

const char* CCommandServer::HtmlTitle() { return "Default MFC Web Server Extension"; }

void CCommandServer::WriteHtmlEnd(CRequestContext* ctx) {
  if (ctx->stream != nullptr) ctx->stream->WriteText("</body></html>");
}

void CCommandServer::WriteHeaderLine(CRequestContext* ctx, const char* text) {
  if (ctx->stream != nullptr && text != nullptr) ctx->stream->WriteText(text);
  ctx->headerLength = ctx->stream->length();
}

void CCommandServer::FormatStatusLine(char* out, DWORD code) {
  const StatusText* row = FindStatus(code);
  // The table has a row for 200, so row is not null below: an unlisted code such as 418 comes out
  // as "200 OK".
  if (row == nullptr) row = FindStatus(200);
  std::snprintf(out, kStatusLineSize, "%u %s", static_cast<unsigned>(row->code), row->text);
}
