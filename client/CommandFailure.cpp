#include "client/CommandFailure.h"

#include "client/ClientResult.h"
#include "client/ServerUrl.h"

namespace {

constexpr unsigned kStatusNotFound = 404;

bool RefusedCredentials(unsigned status) { return status == 401 || status == 403; }

std::string CauseOf(const CommandFailure& failure) {
  // An interrupted exchange is told by what the command does about it.
  std::string cause = failure.result == CLIENT_E_INTERRUPTED ? "" : failure.detail;
  if (cause.empty()) cause = ResultMeaning(failure.result);
  if (cause.empty()) return "failed with result " + ResultCodeName(failure.result);
  // The usual mistake behind a 404 is a --url without the module's path.
  if (failure.result == CLIENT_E_HTTP_STATUS && failure.httpStatus == kStatusNotFound)
    cause += " (Not Found): no module answers at that URL; kobsrv-host serves it at " +
             std::string(kDefaultModulePath) + " unless started with another --path";
  return cause;
}

}  // namespace

std::string DescribeFailure(const std::string& what, const CommandFailure& failure, bool verbose) {
  std::string text =
      failure.result == CLIENT_E_TRANSPORT && !failure.detail.empty() ? failure.detail : what + ": " + CauseOf(failure);
  if (verbose) text += " (" + ResultCodeName(failure.result) + ")";
  return text;
}

kobsrv::ExitCode ExitCodeFor(const CommandFailure& failure) {
  const HRESULT result = failure.result;
  if (Succeeded(result)) return kobsrv::kExitSuccess;
  if (result == CLIENT_E_TRANSPORT) return kobsrv::kExitConnection;
  if (result == CLIENT_E_HTTP_STATUS)
    return RefusedCredentials(failure.httpStatus) ? kobsrv::kExitAuth : kobsrv::kExitHttpStatus;
  if (result == CLIENT_E_OUTPUT) return kobsrv::kExitLocalFile;
  // The module answers a request it will not serve, such as one for a handle
  // that is not open, with no reply at all.
  if (result == CLIENT_E_NO_REPLY) return kobsrv::kExitRefused;
  if (result == CLIENT_E_BAD_REPLY || result == CLIENT_E_ITEM_CHANGED || result == CLIENT_E_INTERRUPTED)
    return kobsrv::kExitFailure;
  return kobsrv::kExitRefused;  // a failure result in the server's reply
}
