// The control block that a module receives for one request, and the host
// callbacks behind it: ReadClient reads the request body the host holds,
// WriteClient and ServerSupportFunction feed the response writer (and ask the
// connection to close or to hold the response back), GetServerVariable
// answers from the request's header. No callback waits for the client.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>

#include "platform/isapi.h"

class CRequestBody;
class CResponseWriter;

// What the adapter hands over for one request. The views must stay valid
// during the module call.
struct ControlBlockRequest {
  std::string_view method;
  std::string_view query;     // the raw query string, without the '?'
  std::string_view pathInfo;  // what follows the module's URL path
  std::string_view url;       // the path part of the request target
  std::string_view protocol;  // "HTTP/1.1"
  std::string_view remoteAddress;
  unsigned short remotePort = 0;
  std::string_view remoteUser;  // who the host authenticated; empty: nobody
  std::string_view contentType;
  const boost::beast::http::fields* fields = nullptr;
};

// What a module may ask of its request's connection beyond the response bytes.
class IRequestControl {
 public:
  // The response goes out no earlier than `delay` from now; the calling thread does not wait.
  virtual void DelayResponse(std::chrono::milliseconds delay) = 0;

 protected:
  ~IRequestControl() = default;
};

class CControlBlockAdapter {
 public:
  // `body`, `writer` and `control` belong to the connection and outlive the adapter.
  CControlBlockAdapter(CRequestBody& body, CResponseWriter& writer, IRequestControl& control);
  CControlBlockAdapter(const CControlBlockAdapter&) = delete;
  CControlBlockAdapter& operator=(const CControlBlockAdapter&) = delete;

  // Fills the control block. The method, query string and path info are
  // copied into buffers of the adapter that the module may change in place.
  EXTENSION_CONTROL_BLOCK* Begin(const ControlBlockRequest& request);

 private:
  static CControlBlockAdapter* From(HCONN connId);
  static BOOL ReadClient(HCONN connId, LPVOID buffer, LPDWORD size);
  static BOOL WriteClient(HCONN connId, LPVOID data, LPDWORD count, DWORD reserved);
  static BOOL ServerSupportFunction(HCONN connId, DWORD request, LPVOID buffer, LPDWORD size, LPDWORD dataType);
  static BOOL GetServerVariable(HCONN connId, LPSTR name, LPVOID buffer, LPDWORD size);
  // The value of the server variable `name`; false when there is none.
  bool FindVariable(std::string_view name, std::string& value) const;

  CRequestBody& body_;
  CResponseWriter& writer_;
  IRequestControl& control_;
  ControlBlockRequest request_;
  EXTENSION_CONTROL_BLOCK ecb_{};
  std::string method_;
  std::string query_;
  std::string pathInfo_;
  std::string contentType_;
  std::string empty_;
};
