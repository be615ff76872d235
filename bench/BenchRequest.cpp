/*
 * Plays the web server's side of an ISAPI call in memory. Reset points a fresh control block at
 * this object's strings and static callbacks, the extension is run on it, and the callbacks gather
 * the status line and the written bytes for the caller to read. The block borrows its pointers, so
 * SetBody must come before Reset.
 */
#include "bench/BenchRequest.h"

#include <cstring>

namespace {

CBenchRequest* RequestOf(HCONN conn) { return static_cast<CBenchRequest*>(conn); }

}  // namespace

CBenchRequest::CBenchRequest(std::string method, std::string query, std::string body)
    : method_(std::move(method)), query_(std::move(query)), body_(std::move(body)) {
  // Room for the terminator too, so the assign and push_back in Reset need no allocation.
  queryText_.resize(query_.size() + 1);
}

EXTENSION_CONTROL_BLOCK* CBenchRequest::Reset() {
  queryText_.assign(query_.begin(), query_.end());
  queryText_.push_back('\0');
  statusLine_.clear();
  written_.clear();
  ecb_ = EXTENSION_CONTROL_BLOCK{};
  ecb_.cbSize = sizeof ecb_;
  ecb_.dwVersion = MakeExtensionVersion(HSE_VERSION_MAJOR, HSE_VERSION_MINOR);
  // The callbacks are static; RequestOf turns this value back into the object.
  ecb_.ConnID = this;
  ecb_.lpszMethod = method_.data();
  ecb_.lpszQueryString = queryText_.data();
  ecb_.cbTotalBytes = static_cast<DWORD>(body_.size());
  ecb_.cbAvailable = static_cast<DWORD>(body_.size());
  ecb_.lpbData = reinterpret_cast<LPBYTE>(body_.data());
  ecb_.WriteClient = &CBenchRequest::WriteClient;
  ecb_.ReadClient = &CBenchRequest::ReadClient;
  ecb_.ServerSupportFunction = &CBenchRequest::ServerSupportFunction;
  ecb_.GetServerVariable = &CBenchRequest::GetServerVariable;
  return &ecb_;
}

BOOL CBenchRequest::ReadClient(HCONN, LPVOID, LPDWORD size) {
  *size = 0;  // the whole body was handed over up front
  return TRUE;
}

BOOL CBenchRequest::WriteClient(HCONN conn, LPVOID data, LPDWORD count, DWORD) {
  // Appends, so a response sent in several writes adds up until the next Reset.
  RequestOf(conn)->written_.append(static_cast<const char*>(data), *count);
  return TRUE;
}

BOOL CBenchRequest::ServerSupportFunction(HCONN conn, DWORD request, LPVOID buffer, LPDWORD, LPDWORD) {
  if (request != HSE_REQ_SEND_RESPONSE_HEADER) return FALSE;
  RequestOf(conn)->statusLine_ = static_cast<const char*>(buffer);
  return TRUE;
}

BOOL CBenchRequest::GetServerVariable(HCONN, LPSTR name, LPVOID buffer, LPDWORD size) {
  const char* value = nullptr;
  if (std::strcmp(name, "REMOTE_ADDR") == 0) value = "127.0.0.1";
  else if (std::strcmp(name, "REMOTE_PORT") == 0) value = "40001";
  if (value == nullptr || size == nullptr) return FALSE;
  const DWORD needed = static_cast<DWORD>(std::strlen(value) + 1);
  // A null or short buffer gets the needed size back with FALSE, so a caller can ask first and
  // retry.
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    return FALSE;
  }
  std::memcpy(buffer, value, needed);
  *size = needed;
  return TRUE;
}
