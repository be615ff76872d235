// The process's limits that set the module's own defaults.
#pragma once

#include <cstdint>

// The soft limit on open file descriptors (RLIMIT_NOFILE); UINT64_MAX when
// there is none, 1024 when it cannot be read.
std::uint64_t OpenFileLimit();
