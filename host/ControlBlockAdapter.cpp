/*
 * Presents one request to a module through a C interface: Begin fills the control block with
 * pointers into the adapter's own strings and with the four static callbacks, and passes the
 * adapter itself as ConnID. Each callback checks its arguments, gets the adapter back from ConnID
 * and hands the work to the body, the writer, the connection or FindVariable. Failure is reported
 * as FALSE, with the reason in the last error. Begin has to run before every module call, because
 * the callbacks answer from the request it stored last.
 */
#include "host/ControlBlockAdapter.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "host/RequestBody.h"
#include "host/ResponseWriter.h"
#include "platform/AsciiText.h"
#include "platform/LastError.h"

namespace {

// Win32 error codes with which the callbacks fail.
constexpr DWORD kErrorInvalidParameter = 87;
constexpr DWORD kErrorInsufficientBuffer = 122;
constexpr DWORD kErrorReadFault = 30;
constexpr DWORD kErrorInvalidIndex = 1413;
// WriteClient flag asking for an asynchronous write, which this host does not offer.
constexpr DWORD kWriteAsync = 2;

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

void Assign(std::string& target, std::string_view text) {
  // assign keeps the capacity, so a kept connection reuses its buffers.
  target.assign(text.data(), text.size());
}

}  // namespace

CControlBlockAdapter::CControlBlockAdapter(CRequestBody& body, CResponseWriter& writer, IRequestControl& control)
    : body_(body), writer_(writer), control_(control) {}

EXTENSION_CONTROL_BLOCK* CControlBlockAdapter::Begin(const ControlBlockRequest& request) {
  // Server variables are answered from these views, so a module that edits its method, query or
  // path buffer does not change them; only CONTENT_TYPE is read from the copy.
  request_ = request;
  Assign(method_, request.method);
  Assign(query_, request.query);
  Assign(pathInfo_, request.pathInfo);
  Assign(contentType_, request.contentType);
  empty_.clear();
  // A fresh block, so that nothing a module wrote into it for the previous request carries over.
  ecb_ = EXTENSION_CONTROL_BLOCK{};
  ecb_.cbSize = sizeof ecb_;
  ecb_.dwVersion = MakeExtensionVersion(HSE_VERSION_MAJOR, HSE_VERSION_MINOR);
  ecb_.ConnID = this;
  // These pointers hold until the next Begin, whose Assign may overwrite or reallocate the
  // strings.
  ecb_.lpszMethod = method_.data();
  ecb_.lpszQueryString = query_.data();
  ecb_.lpszPathInfo = pathInfo_.data();
  ecb_.lpszPathTranslated = empty_.data();
  // The counts are taken as they stand now, so the body must already belong to this request.
  ecb_.cbTotalBytes = body_.TotalBytes();
  ecb_.cbAvailable = body_.AvailableCount();
  ecb_.lpbData = const_cast<LPBYTE>(body_.Available());
  ecb_.lpszContentType = contentType_.data();
  ecb_.GetServerVariable = &GetServerVariable;
  ecb_.WriteClient = &WriteClient;
  ecb_.ReadClient = &ReadClient;
  ecb_.ServerSupportFunction = &ServerSupportFunction;
  return &ecb_;
}

// Only valid for the ConnID that Begin put into the block; the callers have ruled out null.
CControlBlockAdapter* CControlBlockAdapter::From(HCONN connId) { return static_cast<CControlBlockAdapter*>(connId); }

BOOL CControlBlockAdapter::ReadClient(HCONN connId, LPVOID buffer, LPDWORD size) {
  // A null buffer passes when the size is zero, since nothing would be stored in it.
  if (!connId || !size || (!buffer && *size)) return Fail(kErrorInvalidParameter);
  CControlBlockAdapter& self = *From(connId);
  if (!self.body_.Read(buffer, *size)) {
    // The body the host holds could not be read back: the host answers for the module.
    self.writer_.Abandon(500);
    *size = 0;
    return Fail(kErrorReadFault);
  }
  return TRUE;
}

BOOL CControlBlockAdapter::WriteClient(HCONN connId, LPVOID data, LPDWORD count, DWORD reserved) {
  // The flag is tested as a bit: a reserved value of 3 is refused as well as 2, while 1 passes.
  if (!connId || !count || (!data && *count) || (reserved & kWriteAsync)) return Fail(kErrorInvalidParameter);
  CResponseWriter& writer = From(connId)->writer_;
  if (!writer.Write(data, *count)) {
    *count = 0;
    // The code lets the module tell a lost client from a write that the writer refused.
    return Fail(writer.ClientGone() ? WSAECONNRESET : kErrorInvalidParameter);
  }
  return TRUE;
}

BOOL CControlBlockAdapter::ServerSupportFunction(HCONN connId, DWORD request, LPVOID buffer, LPDWORD size,
                                                 LPDWORD dataType) {
  if (!connId) return Fail(kErrorInvalidParameter);
  CControlBlockAdapter& self = *From(connId);
  switch (request) {
    case HSE_REQ_SEND_RESPONSE_HEADER:
      // For this request the dataType argument carries the header text, not a number, hence the
      // cast; buffer carries the status.
      if (!self.writer_.SendHeader(static_cast<const char*>(buffer), reinterpret_cast<const char*>(dataType)))
        return Fail(self.writer_.ClientGone() ? WSAECONNRESET : kErrorInvalidParameter);
      return TRUE;
    case HSE_REQ_CLOSE_CONNECTION:
      self.writer_.CloseAfter();
      return TRUE;
    case HSE_REQ_KOB_DELAY_RESPONSE:
      if (!size) return Fail(kErrorInvalidParameter);
      // A longer delay is cut to the maximum rather than refused, and the call returns at once.
      self.control_.DelayResponse(std::chrono::milliseconds(std::min(*size, HSE_MAX_RESPONSE_DELAY_MS)));
      return TRUE;
    default:
      return Fail(kErrorInvalidParameter);
  }
}

bool CControlBlockAdapter::FindVariable(std::string_view name, std::string& value) const {
  enum Variable {
    kMethod,
    kQuery,
    kPathInfo,
    kUrl,
    kProtocol,
    kAddress,
    kPort,
    kUser,
    kAuthType,
    kAuthorization,
    kContentType,
    kContentLength
  };
  struct Named {
    std::string_view name;
    Variable variable;
  };
  // Two names may share one variable: URL and SCRIPT_NAME give the same path.
  static constexpr Named kNames[] = {
      {"REQUEST_METHOD", kMethod},    {"QUERY_STRING", kQuery},
      {"PATH_INFO", kPathInfo},       {"URL", kUrl},
      {"SCRIPT_NAME", kUrl},          {"SERVER_PROTOCOL", kProtocol},
      {"REMOTE_ADDR", kAddress},      {"REMOTE_PORT", kPort},
      {"REMOTE_USER", kUser},         {"AUTH_USER", kUser},
      {"AUTH_TYPE", kAuthType},       {"HTTP_AUTHORIZATION", kAuthorization},
      {"CONTENT_TYPE", kContentType}, {"CONTENT_LENGTH", kContentLength},
  };
  // Modules ask for some of these on every request, mostly spelled as here:
  // an exact match is looked for first, among the names of the same length.
  const Named* found = nullptr;
  for (const Named& named : kNames) {
    if (named.name == name) {
      found = &named;
      break;
    }
  }
  // Does its work only when no exact match was found: "Remote_Addr" gets here and matches
  // REMOTE_ADDR, both 11 characters long. The length test spares most of the comparisons.
  for (const Named& named : kNames) {
    if (found) break;
    if (named.name.size() == name.size() && EqualNoCase(named.name, name)) found = &named;
  }
  // The host has checked the credentials; the password goes no further.
  if (found && found->variable == kAuthorization && request_.remoteUser.empty()) found = nullptr;
  // With nobody authenticated, HTTP_AUTHORIZATION arrives here without a match and is answered
  // below like other header fields; with a user it ends in its own case as not found.
  if (found) {
    char digits[24];
    switch (found->variable) {
      case kMethod:
        value = request_.method;
        break;
      case kQuery:
        value = request_.query;
        break;
      case kPathInfo:
        value = request_.pathInfo;
        break;
      case kUrl:
        value = request_.url;
        break;
      case kProtocol:
        value = request_.protocol;
        break;
      case kAddress:
        value = request_.remoteAddress;
        break;
      case kPort:
        // to_chars writes no terminator but returns the end of the digits: port 8080 gives digits
        // + 4, and assign takes those four characters.
        value.assign(digits, std::to_chars(digits, digits + sizeof digits, request_.remotePort).ptr);
        break;
      case kUser:
        value = request_.remoteUser;
        break;
      case kAuthType:
        // Without a user the variable still exists, as an empty text, so the module gets success
        // and not an index error.
        value = request_.remoteUser.empty() ? "" : "Basic";
        break;
      case kAuthorization:
        return false;
      case kContentType:
        value = contentType_;
        break;
      case kContentLength:
        value.assign(digits, std::to_chars(digits, digits + sizeof digits, ecb_.cbTotalBytes).ptr);
        break;
    }
  } else if (name.size() > 5 && EqualNoCase(name.substr(0, 5), "HTTP_") && request_.fields) {
    // HTTP_USER_AGENT names the field User-Agent.
    std::string field(name.substr(5));
    for (char& c : field)
      if (c == '_') c = '-';
    // The lookup ignores case, so USER-AGENT finds User-Agent.
    auto match = request_.fields->find(field);
    // An absent field counts as no variable, while a field that is present but empty succeeds with
    // an empty value.
    if (match == request_.fields->end()) return false;
    value.assign(match->value().data(), match->value().size());
  } else {
    return false;
  }
  return true;
}

BOOL CControlBlockAdapter::GetServerVariable(HCONN connId, LPSTR name, LPVOID buffer, LPDWORD size) {
  if (!connId || !name || !size) return Fail(kErrorInvalidParameter);
  std::string value;
  if (!From(connId)->FindVariable(name, value)) return Fail(kErrorInvalidIndex);
  // The size includes the terminating zero: "GET" needs 4 bytes, so a buffer of 3 fails and has
  // its size set to 4. A null buffer takes the same path, which lets a module ask for the size
  // first.
  DWORD needed = static_cast<DWORD>(value.size() + 1);
  if (!buffer || *size < needed) {
    *size = needed;
    return Fail(kErrorInsufficientBuffer);
  }
  std::memcpy(buffer, value.c_str(), needed);
  *size = needed;
  return TRUE;
}
