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
class CommandMap;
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

  // The command row for `name`, compared without regard to case, or for null
  // the command row that serves the default command; null when there is none.
  // Searches this object's table, then its bases'. `namesRow` receives the
  // parameter-names row of the command found, or null. Takes no lock.
  CommandMapEntry* FindCommand(const char* name, CommandMapEntry** namesRow);
  // Converts `parameterText` (writable, cut and decoded in place; null for
  // none) into the handler's arguments and calls it. `requestText` is the start
  // of the request data that `parameterText` points into, ctx->dataLength long
  // (null when unknown); raw-data handlers get their byte count from it.
  // Returns CMD_OK once the handler was called, else the first failure's code.
  int InvokeCommand(CRequestContext* ctx, const CommandMapEntry* commandRow, CommandMapEntry* namesRow,
                    char* parameterText, const char* requestText);

  // This class's own table: no rows and no base. Derived tables chain to it;
  // GetCommandMap of this class still answers none.
  static CommandMap commandMap;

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
