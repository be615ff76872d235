/*
 * Works out the limits in two steps: DefaultTransceiverLimits derives them from the process's
 * descriptor limit, and LoadTransceiverLimits lays the settings that are set over those defaults.
 * A load is all or nothing: the caller's struct gets the defaults first and is overwritten only
 * after the last setting has been accepted. Memory limits are read in MiB and kept in bytes.
 */
#include "service/TransceiverLimits.h"

#include <algorithm>
#include <new>

#include "platform/NumberSetting.h"
#include "platform/ProcessLimits.h"

namespace {

constexpr std::uint64_t kMebibyte = 1024 * 1024;
// Handles are 32-bit: no table holds more.
constexpr std::uint64_t kMostTransceivers = UINT32_MAX;
// A process without a descriptor limit still gets a finite default.
constexpr std::uint64_t kMostDefaultTransceivers = 1 << 20;
// 2^24 MiB is 2^44 bytes, so the multiplications below stay well inside 64 bits.
constexpr std::uint64_t kMostMebibytes = std::uint64_t{1} << 24;
constexpr std::uint64_t kMostIdleSeconds = 10ull * 365 * 24 * 3600;

constexpr std::size_t kDefaultPerUser = 256;
constexpr std::size_t kDefaultPerAddress = 64;
constexpr std::uint64_t kDefaultListingMebibytes = 256;
constexpr std::uint64_t kDefaultListingMebibytesPerOpener = 32;
constexpr std::chrono::seconds kDefaultIdle{3600};

}  // namespace

TransceiverLimits DefaultTransceiverLimits(std::uint64_t openFileLimit) {
  TransceiverLimits limits;
  // The comparison keeps the unsigned subtraction from wrapping: a limit of 64 or less leaves 0
  // spare, which the clamp then raises to 1.
  const std::uint64_t spare = openFileLimit > kReservedDescriptors ? openFileLimit - kReservedDescriptors : 0;
  // With 1024 descriptors, (1024 - 64) / 2 gives 480.
  limits.total = static_cast<std::size_t>(std::clamp<std::uint64_t>(spare / 2, 1, kMostDefaultTransceivers));
  limits.perUser = kDefaultPerUser;
  limits.perAddress = kDefaultPerAddress;
  limits.heldBytes = kDefaultListingMebibytes * kMebibyte;
  limits.heldBytesPerOpener = kDefaultListingMebibytesPerOpener * kMebibyte;
  limits.idle = kDefaultIdle;
  return limits;
}

bool LoadTransceiverLimits(TransceiverLimits* limits, std::string* error) {
  const TransceiverLimits defaults = DefaultTransceiverLimits(OpenFileLimit());
  *limits = defaults;
  TransceiverLimits read = defaults;
  std::uint64_t total = 0, perUser = 0, perAddress = 0, listing = 0, listingPerOpener = 0, idle = 0;
  try {
    // The chain stops at the first refusal, so `error` is about that setting and the later ones
    // are not read. Dividing by kMebibyte undoes the multiplication in the defaults exactly.
    if (!ReadNumberSetting("KOBSRV_MAX_TRANSCEIVERS", 1, kMostTransceivers, defaults.total, &total, error) ||
        !ReadNumberSetting("KOBSRV_USER_TRANSCEIVERS", 1, kMostTransceivers, defaults.perUser, &perUser, error) ||
        !ReadNumberSetting("KOBSRV_ADDRESS_TRANSCEIVERS", 1, kMostTransceivers, defaults.perAddress, &perAddress,
                           error) ||
        !ReadNumberSetting("KOBSRV_LISTING_MIB", 1, kMostMebibytes, defaults.heldBytes / kMebibyte, &listing, error) ||
        !ReadNumberSetting("KOBSRV_CLIENT_LISTING_MIB", 1, kMostMebibytes, defaults.heldBytesPerOpener / kMebibyte,
                           &listingPerOpener, error) ||
        !ReadNumberSetting("KOBSRV_TRANSCEIVER_IDLE", 0, kMostIdleSeconds, defaults.idle.count(), &idle, error)) {
      return false;
    }
  } catch (const std::bad_alloc&) {
    // Only the wording of a refusal allocates.
    return false;
  }
  read.total = static_cast<std::size_t>(total);
  read.perUser = static_cast<std::size_t>(perUser);
  read.perAddress = static_cast<std::size_t>(perAddress);
  read.heldBytes = listing * kMebibyte;
  read.heldBytesPerOpener = listingPerOpener * kMebibyte;
  read.idle = std::chrono::seconds(idle);
  *limits = read;
  return true;
}
