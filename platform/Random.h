// Unpredictable bytes from the kernel's random source, for values that stand
// between one client and another (transceiver handles).
#pragma once

#include <cstddef>

// Fills `buffer`; false when the kernel source cannot be read.
bool FillRandom(void* buffer, std::size_t size);
