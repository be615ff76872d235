// Splits a request target into the parts the module receives, and tells
// whether it names the module at all.
#pragma once

#include <optional>
#include <string_view>

struct RequestTarget {
  std::string_view path;      // the URL path, without the query
  std::string_view pathInfo;  // what follows the module's URL path ("" or "/...")
  std::string_view query;     // after the first '?', unchanged; "" when there is none
};

enum class TargetMatch { kModule, kOtherPath, kMalformed };

// `urlPath` is where the module is served ("/KOBSrv.dll"); it matches the
// target's path without regard to case, as the whole path or as a prefix
// followed by '/'. An absolute-form target ("http://host/path") counts by its
// path. Views point into `target`.
TargetMatch SplitRequestTarget(std::string_view target, std::string_view urlPath, RequestTarget& out);
