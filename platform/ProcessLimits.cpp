#include "platform/ProcessLimits.h"

#include <sys/resource.h>

namespace {

// The usual soft limit, for a process that cannot ask.
constexpr std::uint64_t kCommonLimit = 1024;

std::uint64_t SoftLimitOf(const rlimit& limit) {
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace

std::uint64_t OpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return kCommonLimit;
  return SoftLimitOf(limit);
}

std::uint64_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // An unlimited hard limit is more than the kernel gives (fs.nr_open): keep the soft one then.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return SoftLimitOf(limit);
}
