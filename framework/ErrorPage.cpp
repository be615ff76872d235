// The parse-error page: a short HTML page naming the status, put together from
// the module's string resources. It depends on the status alone.
#include "framework/ErrorPage.h"

#include <cstdio>
#include <cstring>

#include "framework/CommandServer.h"
#include "framework/RequestContext.h"
#include "framework/ResponseStream.h"
#include "platform/ModuleState.h"

namespace {

enum class Argument { kNone, kStatus, kQuery, kQueryOrPathInfo };

struct Detail {
  UINT resource;
  Argument argument;
};

Detail DetailFor(DWORD status) {
  switch (status) {
    case 400:
      return {IDS_ERROR_400, Argument::kQueryOrPathInfo};
    case 401:
      return {IDS_ERROR_401, Argument::kNone};
    case 403:
      return {IDS_ERROR_403, Argument::kNone};
    case 404:
      return {IDS_ERROR_404, Argument::kNone};
    case 500:
      return {IDS_ERROR_500, Argument::kNone};
    case 501:
      return {IDS_ERROR_501, Argument::kQuery};
    default:
      return {IDS_ERROR_OTHER, Argument::kStatus};
  }
}

// True when `format` holds exactly one conversion and it is `conversion`
// ('d' or 's'); "%%" is a literal. Anything else is written unchanged rather
// than handed to the formatter with an argument it does not expect.
bool HasOnePlaceholder(const char* format, char conversion) {
  int found = 0;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    if (p[1] != conversion) return false;
    ++found;
    ++p;
  }
  return found == 1;
}

std::string FormatInt(const char* format, int value) {
  char line[kErrorTitleLineSize];
  std::snprintf(line, sizeof line, format, value);  // cut to 511 characters, always terminated
  return line;
}

std::string FormatText(const char* format, const std::string& value) {
  const int needed = std::snprintf(nullptr, 0, format, value.c_str());
  if (needed < 0) return format;
  std::string out(static_cast<std::size_t>(needed) + 1, '\0');
  std::snprintf(out.data(), out.size(), format, value.c_str());
  out.pop_back();
  return out;
}

}  // namespace

std::string EscapeHtml(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    switch (*p) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += *p;
    }
  }
  return out;
}

BOOL CCommandServer::WriteErrorPage(CRequestContext* ctx, int) {
  if (ctx->stream == nullptr) return FALSE;
  const DWORD status = ctx->ecb->dwHttpStatusCode;
  const Detail detail = DetailFor(status);
  HINSTANCE module = AfxGetResourceHandle();

  char detailText[kErrorDetailBufferSize];
  if (LoadStringA(module, detail.resource, detailText, sizeof detailText) == 0) return FALSE;

  ctx->ClearResponse();
  CCommandServer::WriteHtmlContentType(ctx);

  char titleFormat[kErrorTitleFormatSize];
  if (LoadStringA(module, IDS_ERROR_TITLE, titleFormat, sizeof titleFormat) > 0) {
    const int code = static_cast<int>(status);
    ctx->stream->WriteText(HasOnePlaceholder(titleFormat, 'd') ? FormatInt(titleFormat, code).c_str() : titleFormat);
  }

  const char* text = nullptr;
  switch (detail.argument) {
    case Argument::kNone:
      break;
    case Argument::kStatus:
      if (HasOnePlaceholder(detailText, 'd')) {
        ctx->stream->WriteText(FormatInt(detailText, static_cast<int>(status)).c_str());
        CCommandServer::WriteHtmlEnd(ctx);
        return TRUE;
      }
      break;
    case Argument::kQueryOrPathInfo:
      text = ctx->ecb->lpszQueryString != nullptr ? ctx->ecb->lpszQueryString : ctx->ecb->lpszPathInfo;
      break;
    case Argument::kQuery:
      text = ctx->ecb->lpszQueryString;
      break;
  }
  if (text != nullptr && HasOnePlaceholder(detailText, 's')) {
    // The request's own text goes into HTML: escaped, never as markup.
    ctx->stream->WriteText(FormatText(detailText, EscapeHtml(text)).c_str());
  } else {
    ctx->stream->WriteText(detailText);
  }
  CCommandServer::WriteHtmlEnd(ctx);
  return TRUE;
}
