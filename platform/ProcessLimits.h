// The process's resource limits that a server must size itself by.
#pragma once

#include <cstdint>

// Raises the soft limit on open descriptors to the hard limit (a hard limit
// the kernel will not grant is left alone) and returns the soft limit then
// in effect; 0 when it cannot be read.
std::uint64_t RaiseDescriptorLimit();
