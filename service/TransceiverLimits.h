// How many transceivers may be open, for whom, holding how much, and for how
// long: the module's settings, read once when it starts. The KOBSRV_* names
// and their defaults are in docs/deployment.md.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

struct TransceiverLimits {
  std::size_t total = 0;        // open at once, all openers together
  std::size_t perUser = 0;      // for one authenticated user
  std::size_t perAddress = 0;   // for one address, for anonymous use
  std::uint64_t heldBytes = 0;  // memory open items hold (listings), all openers
  std::uint64_t heldBytesPerOpener = 0;
  std::chrono::seconds idle{0};  // released after this long unused; 0: never
};

// Descriptors kept for everything but transceivers: the host's listeners,
// logs, libraries. Each transceiver may hold one, each connection one.
inline constexpr std::uint64_t kReservedDescriptors = 64;

// The limits when nothing is set, for a process that may hold
// `openFileLimit` descriptors: half of those not reserved (the host lets a
// quarter be connections), so that transceivers never run the process out.
TransceiverLimits DefaultTransceiverLimits(std::uint64_t openFileLimit);

// The defaults for this process with every setting that is set applied.
// False, with the first refused setting named in `error`, when one is not a
// whole number in its range; *limits then holds the defaults.
bool LoadTransceiverLimits(TransceiverLimits* limits, std::string* error);
