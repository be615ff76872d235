// CRequestContext: everything one request's handlers share. The request driver
// creates it at the start of a request and destroys it at the end; its few
// members are defined with the driver (RequestDriver.cpp).
#pragma once

#include "platform/Win32Types.h"
#include "platform/isapi.h"

class CResponseStream;

inline constexpr DWORD NO_RESULT_OVERRIDE = 0xFFFFFFFFu;

class CRequestContext {
 public:
  explicit CRequestContext(EXTENSION_CONTROL_BLOCK* ecb);
  virtual ~CRequestContext();
  CRequestContext(const CRequestContext&) = delete;
  CRequestContext& operator=(const CRequestContext&) = delete;

  // Empties the stream (which must exist) and keeps its buffer; headerLength
  // is not changed, so a caller writes its header lines again.
  void ClearResponse();

  // FALSE: the driver sends nothing for this request (a handler that writes
  // to the client itself).
  BOOL sendHeaders = TRUE;
  // Any value but NO_RESULT_OVERRIDE is returned to the host instead of the
  // driver's own HSE status.
  DWORD resultOverride = NO_RESULT_OVERRIDE;
  EXTENSION_CONTROL_BLOCK* ecb;
  // Owned; made by DispatchCommand before the command is looked up.
  CResponseStream* stream = nullptr;
  // Leading bytes of the stream that are header text; the rest is body.
  DWORD headerLength = 0;
  // Length of the command text before trimming: the query string of a GET,
  // the announced body length of a POST.
  DWORD dataLength = 0;
  // Largest single write to the host; 0 sends the body in one write.
  DWORD chunkSize = 0;
  // TRUE: the driver names the body's length to the host, a "Content-Length"
  // line after the header text, so that a host frames even a large body
  // without chunks. For a handler whose whole response is in the stream and
  // whose header text names no length itself.
  BOOL sendBodyLength = FALSE;
};
