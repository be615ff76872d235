#include "platform/ResourceLimit.h"

#include <sys/resource.h>

namespace {

// The usual soft limit, for a process that cannot ask.
constexpr std::uint64_t kCommonLimit = 1024;

}  // namespace

std::uint64_t OpenFileLimit() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return kCommonLimit;
  if (limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}
