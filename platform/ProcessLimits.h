// The process's resource limits that a server must size itself by: the limit
// on open file descriptors (RLIMIT_NOFILE), read or raised.
#pragma once

#include <cstdint>

// The soft limit on open file descriptors; UINT64_MAX when there is none,
// 1024 when it cannot be read.
std::uint64_t OpenFileLimit();

// Raises the soft limit on open descriptors to the hard limit (a hard limit
// the kernel will not grant is left alone) and returns the soft limit then
// in effect; 0 when it cannot be read.
std::uint64_t RaiseDescriptorLimit();
