// The web-server extension interface shared by the module and its host: the
// per-request control block, the version record and the status and request codes.
#pragma once

#include "platform/Win32Types.h"

using HCONN = void*;

inline constexpr DWORD HSE_STATUS_SUCCESS = 1;
inline constexpr DWORD HSE_STATUS_SUCCESS_AND_KEEP_CONN = 2;
inline constexpr DWORD HSE_STATUS_PENDING = 3;
inline constexpr DWORD HSE_STATUS_ERROR = 4;

inline constexpr DWORD HSE_REQ_SEND_RESPONSE_HEADER = 3;

// Requests this host answers beyond sending the header; a host that knows
// neither fails them with ERROR_INVALID_PARAMETER, and a module goes on
// without them.
//
// HSE_REQ_CLOSE_CONNECTION: the connection ends once the response in flight
// is sent, whatever the client asked; buffer, size and dataType unused.
inline constexpr DWORD HSE_REQ_CLOSE_CONNECTION = 17;
// HSE_REQ_KOB_DELAY_RESPONSE: the host holds this request's response back for
// *size milliseconds (clamped to HSE_MAX_RESPONSE_DELAY_MS) before it sends
// it, without holding the calling thread; the connection reads nothing more
// meanwhile. buffer and dataType unused.
inline constexpr DWORD HSE_REQ_KOB_DELAY_RESPONSE = 1101;
inline constexpr DWORD HSE_MAX_RESPONSE_DELAY_MS = 10000;

// The body length announced for a request whose size is not known in advance
// (a chunked request body).
inline constexpr DWORD HSE_UNKNOWN_LENGTH = 0xFFFFFFFFu;

inline constexpr DWORD HSE_VERSION_MAJOR = 4;
inline constexpr DWORD HSE_VERSION_MINOR = 0;
inline constexpr DWORD HSE_MAX_EXT_DLL_NAME_LEN = 256;

constexpr DWORD MakeExtensionVersion(DWORD major, DWORD minor) { return (major << 16) | minor; }

struct HSE_VERSION_INFO {
  DWORD dwExtensionVersion;
  char lpszExtensionDesc[HSE_MAX_EXT_DLL_NAME_LEN];
};

struct EXTENSION_CONTROL_BLOCK;

// Host callbacks. All are synchronous; FALSE means failure.
// ReadClient: *size in is the number of bytes wanted, out the number delivered (0: no more data).
using PFN_READ_CLIENT = BOOL (*)(HCONN connId, LPVOID buffer, LPDWORD size);
// WriteClient: *count in is the number of bytes to write, out the number taken.
using PFN_WRITE_CLIENT = BOOL (*)(HCONN connId, LPVOID data, LPDWORD count, DWORD reserved);
// ServerSupportFunction with HSE_REQ_SEND_RESPONSE_HEADER: buffer is the status
// line ("200 OK"), size unused (null), dataType the NUL-terminated header text or
// null. On failure the thread's last error says why.
using PFN_SERVER_SUPPORT_FUNCTION = BOOL (*)(HCONN connId, DWORD request, LPVOID buffer, LPDWORD size,
                                             LPDWORD dataType);
using PFN_GET_SERVER_VARIABLE = BOOL (*)(HCONN connId, LPSTR name, LPVOID buffer, LPDWORD size);

struct EXTENSION_CONTROL_BLOCK {
  DWORD cbSize;
  DWORD dwVersion;
  HCONN ConnID;
  DWORD dwHttpStatusCode;  // written by the extension; the host reads it for its log
  char lpszLogData[80];
  LPSTR lpszMethod;
  LPSTR lpszQueryString;  // writable: the extension trims and cuts it in place
  LPSTR lpszPathInfo;
  LPSTR lpszPathTranslated;
  DWORD cbTotalBytes;  // announced body length, HSE_UNKNOWN_LENGTH when not known
  DWORD cbAvailable;   // body bytes already read into lpbData
  LPBYTE lpbData;
  LPSTR lpszContentType;
  PFN_GET_SERVER_VARIABLE GetServerVariable;
  PFN_WRITE_CLIENT WriteClient;
  PFN_READ_CLIENT ReadClient;
  PFN_SERVER_SUPPORT_FUNCTION ServerSupportFunction;
};

// The three entry points an extension module exports with C linkage.
using PFN_GET_EXTENSION_VERSION = BOOL (*)(HSE_VERSION_INFO* info);
using PFN_HTTP_EXTENSION_PROC = DWORD (*)(EXTENSION_CONTROL_BLOCK* ecb);
using PFN_TERMINATE_EXTENSION = BOOL (*)(DWORD flags);
