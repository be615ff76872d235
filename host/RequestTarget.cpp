/*
 * Reduces a target to its path and query, then compares the path with the module's prefix.
 */
#include "host/RequestTarget.h"

#include "platform/AsciiText.h"

TargetMatch SplitRequestTarget(std::string_view target, std::string_view urlPath, RequestTarget& out) {
  out = RequestTarget{};
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() > scheme.size() && StartsWithNoCase(target, scheme)) {
      auto slash = target.find('/', scheme.size());
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
      break;
    }
  }
  if (target.empty() || target.front() != '/') return TargetMatch::kMalformed;
  auto question = target.find('?');
  out.path = target.substr(0, question);
  if (question != std::string_view::npos) out.query = target.substr(question + 1);
  // A prefix given with its closing '/' matches the same paths as without it.
  if (!urlPath.empty() && urlPath.back() == '/') urlPath.remove_suffix(1);
  if (!StartsWithNoCase(out.path, urlPath)) return TargetMatch::kOtherPath;
  out.pathInfo = out.path.substr(urlPath.size());
  // The prefix must end at a segment boundary: with "/KOBSrv.dll", "/kobsrv.dll/a" leaves "/a",
  // while "/KOBSrv.dllx" leaves "x" and is another path.
  if (!out.pathInfo.empty() && out.pathInfo.front() != '/') {
    out.pathInfo = {};
    return TargetMatch::kOtherPath;
  }
  return TargetMatch::kModule;
}
