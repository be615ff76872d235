// CBenchRequest: one web-server request in this process, for the benchmarks
// that drive the module's request path without sockets. The whole body is in
// the control block up front; the response is counted, and its bytes after
// the status line kept in a buffer that stays allocated between requests, so
// that a loop measures the module and not this stand-in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/isapi.h"

class CBenchRequest {
 public:
  // `method` "GET" or "POST"; the query is copied afresh by Reset, since the
  // driver cuts it in place.
  CBenchRequest(std::string method, std::string query, std::string body = "");
  CBenchRequest(const CBenchRequest&) = delete;
  CBenchRequest& operator=(const CBenchRequest&) = delete;

  // Readies the control block for the next call with the same request.
  EXTENSION_CONTROL_BLOCK* Reset();
  // Replaces the body (its length included) for the next Reset.
  void SetBody(std::string_view body) { body_.assign(body); }

  // What the last call sent: the status line and the bytes written.
  const std::string& statusLine() const { return statusLine_; }
  const std::string& written() const { return written_; }
  // The body of the last response: the bytes after the "\r\n" that ends its head.
  std::string ResponseBody() const { return written_.size() >= 2 ? written_.substr(2) : std::string(); }

 private:
  static BOOL ReadClient(HCONN conn, LPVOID buffer, LPDWORD size);
  static BOOL WriteClient(HCONN conn, LPVOID data, LPDWORD count, DWORD reserved);
  static BOOL ServerSupportFunction(HCONN conn, DWORD request, LPVOID buffer, LPDWORD size, LPDWORD dataType);
  // REMOTE_ADDR and REMOTE_PORT of a loopback client, as the host tells them.
  static BOOL GetServerVariable(HCONN conn, LPSTR name, LPVOID buffer, LPDWORD size);

  std::string method_;
  std::string query_;
  std::vector<char> queryText_;
  std::string body_;
  std::string statusLine_;
  std::string written_;
  EXTENSION_CONTROL_BLOCK ecb_{};
};
