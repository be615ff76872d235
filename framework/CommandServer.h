// CCommandServer: the dispatcher base class of an extension. Its request driver
// (HttpExtensionProc) turns one HTTP request into one command call and sends
// the command's output back as status line, header text and body. Exactly one
// server object exists per loaded module; the entry points find it through
// currentServer. The object is shared by all request threads and only read.
#pragma once

#include "platform/CriticalSection.h"
#include "platform/Win32Types.h"
#include "platform/isapi.h"

class CRequestContext;
class CResponseStream;
struct CommandMap;
struct CommandMapEntry;

class CCommandServer {
 public:
  explicit CCommandServer(char paramSeparator);
  CCommandServer(const CCommandServer&) = delete;
  CCommandServer& operator=(const CCommandServer&) = delete;

  // Virtual operations, in the order of their table slots.
  virtual ~CCommandServer();
  virtual int DispatchCommand(CRequestContext* ctx, char* commandText, char* queryText);
  virtual BOOL WriteErrorPage(CRequestContext* ctx, int commandResult);
  virtual BOOL SendToClient(CRequestContext* ctx, const void* data, DWORD length, DWORD reserved);
  virtual void WriteHtmlEnd(CRequestContext* ctx);
  virtual void WriteHtmlContentType(CRequestContext* ctx);
  virtual void WriteHtmlHead(CRequestContext* ctx);
  virtual const char* HtmlTitle();
  virtual BOOL TerminateExtension(DWORD flags);
  virtual DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb);
  virtual BOOL GetExtensionVersion(HSE_VERSION_INFO* info);
  virtual CResponseStream* CreateResponseStream();
  virtual BOOL AcceptRequest(CRequestContext* ctx);
  virtual const CommandMap* GetCommandMap();

  // Appends a whole header line ("Name: value\r\n") to the context's stream,
  // which must exist, and moves headerLength to the stream's end.
  void WriteHeaderLine(CRequestContext* ctx, const char* text);
  // Fills `buffer` (room for cbTotalBytes + 1) with the whole POST body; null
  // when the host reports a failed read.
  char* ReadRequestBody(CRequestContext* ctx, char* buffer);
  // Writes "code text" for `code`, or the line for 200 when the table has no
  // such code. `out` needs room for kStatusLineSize bytes.
  static void FormatStatusLine(char* out, DWORD code);

  static constexpr int kStatusLineSize = 64;

  char separator() const { return paramSeparator; }
  CRITICAL_SECTION* commandLock() const { return lock; }

 protected:
  // Guards the cached parameter descriptions of commands; never taken by the driver.
  CRITICAL_SECTION* lock;
  char paramSeparator;
};

// The server object that the entry points use. Written only while the module
// starts and unloads, when the host sends no requests.
extern CCommandServer* currentServer;
