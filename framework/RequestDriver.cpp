// The request driver of CCommandServer: makes the request's context, reads the
// request, calls the command under a catch-all guard, maps a failed result to
// a status and error page, and sends status line, header text and body
// straight out of the stream.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "framework/CommandResult.h"
#include "framework/CommandServer.h"
#include "framework/RequestContext.h"
#include "framework/ResponseStream.h"
#include "platform/CodePage.h"
#include "platform/LastError.h"

namespace {

constexpr DWORD kStatusOk = 200;
constexpr DWORD kStatusInternalError = 500;

// Status for a failed command result, applied while the status is still 200.
DWORD StatusForCommandResult(int result) {
  switch (result) {
    case 1:
    case CMD_BAD_PARAM_COUNT:
    case CMD_BAD_PARAM:
      return 400;
    case CMD_NOT_FOUND:
      return 501;
    case CMD_NO_STREAM:
      return 204;
    default:
      return kStatusInternalError;
  }
}

// Trailing spaces, LF and CR become NUL bytes in place; the first byte stays.
void TrimCommandText(char* text, DWORD length) {
  if (text == nullptr) return;
  for (DWORD i = length; i > 1; --i) {
    char& c = text[i - 1];
    if (c != ' ' && c != '\n' && c != '\r') break;
    c = '\0';
  }
}

// Owns the POST body buffer for the rest of the request.
struct BodyBuffer {
  char* bytes = nullptr;
  ~BodyBuffer() { delete[] bytes; }
};

// The output taken over from the stream, handed back on every path. A block
// the stream only borrowed goes back to its lender, never to FreeBuffer.
struct Output {
  CRequestContext* ctx;
  BYTE* buffer = nullptr;
  DWORD length = 0;
  bool owned = false;
  ~Output() { Release(); }
  void Take() {
    length = ctx->stream->length();
    owned = ctx->stream->ownsBuffer() != FALSE;
    buffer = ctx->stream->Detach();
  }
  void Release() {
    if (buffer != nullptr && owned) ctx->stream->FreeBuffer(buffer);
    buffer = nullptr;
  }
};

// The header text with a Content-Length line for the body after it: in place
// when short (the usual case, an empty text), else on the heap. Without
// memory for it, or after a last line left open, the text goes as it is and
// the host frames the body without being told its length.
class CHeaderWithLength {
 public:
  const char* Build(const char* text, DWORD bodyLength) noexcept {
    const std::size_t textLength = std::strlen(text);
    if (textLength > 0 && text[textLength - 1] != '\n') return text;
    char line[40];
    const int lineLength =
        std::snprintf(line, sizeof line, "Content-Length: %lu\r\n", static_cast<unsigned long>(bodyLength));
    const std::size_t total = textLength + static_cast<std::size_t>(lineLength) + 1;
    char* out = local_;
    if (total > sizeof local_) {
      heap_.reset(new (std::nothrow) char[total]);
      out = heap_.get();
      if (out == nullptr) return text;
    }
    std::memcpy(out, text, textLength);
    std::memcpy(out + textLength, line, static_cast<std::size_t>(lineLength) + 1);
    return out;
  }

 private:
  char local_[128];
  std::unique_ptr<char[]> heap_;
};

}  // namespace

CRequestContext::CRequestContext(EXTENSION_CONTROL_BLOCK* requestBlock) : ecb(requestBlock) {}

CRequestContext::~CRequestContext() { delete stream; }

void CRequestContext::ClearResponse() { stream->Reset(); }

char* CCommandServer::ReadRequestBody(CRequestContext* ctx, char* buffer) {
  EXTENSION_CONTROL_BLOCK* ecb = ctx->ecb;
  std::memcpy(buffer, ecb->lpbData, ecb->cbAvailable);
  buffer[ecb->cbAvailable] = '\0';
  DWORD received = ecb->cbAvailable;
  while (received < ecb->cbTotalBytes) {
    DWORD size = ecb->cbTotalBytes - received;
    if (!ecb->ReadClient(ecb->ConnID, buffer + received, &size)) return nullptr;
    if (size == 0) break;
    // A host that reports more than it was asked for is trusted no further.
    if (size > ecb->cbTotalBytes - received) size = ecb->cbTotalBytes - received;
    received += size;
  }
  buffer[received] = '\0';
  // Bytes the client never sent read as zeros, never as old heap contents.
  if (received < ecb->cbTotalBytes) std::memset(buffer + received, 0, ecb->cbTotalBytes - received);
  ctx->dataLength = ecb->cbTotalBytes;
  return buffer;
}

BOOL CCommandServer::SendToClient(CRequestContext* ctx, const void* data, DWORD length, DWORD reserved) {
  EXTENSION_CONTROL_BLOCK* ecb = ctx->ecb;
  auto* bytes = static_cast<BYTE*>(const_cast<void*>(data));
  if (ctx->chunkSize == 0) return ecb->WriteClient(ecb->ConnID, bytes, &length, reserved);
  BOOL result = TRUE;
  while (length > 0) {
    DWORD piece = length < ctx->chunkSize ? length : ctx->chunkSize;
    result = ecb->WriteClient(ecb->ConnID, bytes, &piece, reserved);
    if (!result) break;
    // A host that takes nothing would keep this loop going for ever.
    if (piece == 0 || piece > length) return FALSE;
    bytes += piece;
    length -= piece;
  }
  return result;
}

DWORD CCommandServer::HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  CRequestContext ctx(ecb);
  ecb->dwHttpStatusCode = 0;
  DWORD result = HSE_STATUS_SUCCESS;
  BodyBuffer body;
  Output output{&ctx};

  [&] {
    char* commandText = nullptr;
    char* queryText = nullptr;
    if (lstrcmpiA(ecb->lpszMethod, "GET") == 0) {
      commandText = ecb->lpszQueryString;
      ctx.dataLength = commandText ? static_cast<DWORD>(std::strlen(commandText)) : 0;
    } else if (lstrcmpiA(ecb->lpszMethod, "POST") == 0) {
      if (ecb->cbTotalBytes == HSE_UNKNOWN_LENGTH) {
        ecb->dwHttpStatusCode = 413;
        result = HSE_STATUS_ERROR;
        return;
      }
      if (ecb->cbTotalBytes < ecb->cbAvailable) {
        ecb->dwHttpStatusCode = 400;
        result = HSE_STATUS_ERROR;
        return;
      }
      queryText = ecb->lpszQueryString;
      body.bytes = new (std::nothrow) char[static_cast<std::size_t>(ecb->cbTotalBytes) + 1];
      // Nothing was done for the request: it must not look answered.
      if (body.bytes == nullptr || ReadRequestBody(&ctx, body.bytes) == nullptr) {
        ecb->dwHttpStatusCode = kStatusInternalError;
        result = HSE_STATUS_ERROR;
        return;
      }
      commandText = body.bytes;
    } else {
      // Other methods get the empty 200 that callers of old rely on.
      result = HSE_STATUS_ERROR;
      return;
    }

    TrimCommandText(commandText, ctx.dataLength);
    if (!AcceptRequest(&ctx)) {
      ecb->dwHttpStatusCode = kStatusInternalError;
      result = HSE_STATUS_ERROR;
      return;
    }

    ecb->dwHttpStatusCode = kStatusOk;
    int commandResult;
    try {
      commandResult = DispatchCommand(&ctx, commandText, queryText);
    } catch (...) {
      commandResult = CMD_INTERNAL;
    }

    // Producing the output can still throw (an error page or Detach's NUL that
    // does not fit): the request then ends with 500 and no body.
    try {
      if (commandResult == CMD_OK) {
        output.Take();
        return;
      }
      if (ecb->dwHttpStatusCode == kStatusOk) {
        result = HSE_STATUS_ERROR;
        ecb->dwHttpStatusCode = StatusForCommandResult(commandResult);
      }
      if (WriteErrorPage(&ctx, commandResult)) output.Take();
    } catch (...) {
      output.Release();
      ecb->dwHttpStatusCode = kStatusInternalError;
      result = HSE_STATUS_ERROR;
    }
  }();

  // Sending.
  char statusLine[kStatusLineSize];
  FormatStatusLine(statusLine, ecb->dwHttpStatusCode);
  [&] {
    if (output.buffer != nullptr && !ctx.sendHeaders) return;
    // Header lines written before the stream was emptied would point past the
    // content; the header text never reaches beyond it.
    const DWORD headerLength = ctx.headerLength <= output.length ? ctx.headerLength : output.length;
    const DWORD bodyLength = output.length - headerLength;
    char* headerText = nullptr;
    BYTE saved = 0;
    if (output.buffer != nullptr) {
      saved = output.buffer[headerLength];
      output.buffer[headerLength] = 0;
      headerText = reinterpret_cast<char*>(output.buffer);
    }
    if (ctx.sendHeaders) {
      CHeaderWithLength withLength;
      const char* sentText = headerText;
      if (ctx.sendBodyLength && headerText != nullptr) sentText = withLength.Build(headerText, bodyLength);
      if (!ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, statusLine, nullptr,
                                      reinterpret_cast<LPDWORD>(const_cast<char*>(sentText))) &&
          GetLastError() != WSAECONNRESET) {
        if (output.buffer != nullptr) output.buffer[headerLength] = saved;
        ecb->dwHttpStatusCode = kStatusInternalError;
        result = HSE_STATUS_ERROR;
        return;
      }
    }
    if (output.buffer == nullptr) return;
    output.buffer[headerLength] = saved;
    char headerEnd[] = "\r\n";
    DWORD headerEndLength = 2;
    if (!ecb->WriteClient(ecb->ConnID, headerEnd, &headerEndLength, 0)) {
      ecb->dwHttpStatusCode = kStatusInternalError;
      result = HSE_STATUS_ERROR;
      return;
    }
    if (!SendToClient(&ctx, output.buffer + headerLength, bodyLength, 0)) {
      ecb->dwHttpStatusCode = kStatusInternalError;
      result = HSE_STATUS_ERROR;
    }
  }();

  // Finish.
  if (ctx.resultOverride != NO_RESULT_OVERRIDE) result = ctx.resultOverride;
  if (result == HSE_STATUS_SUCCESS) ecb->dwHttpStatusCode = kStatusOk;
  return result;
}
