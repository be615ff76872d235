/*
 * Checks the caps on transceivers: the defaults worked out from a descriptor limit, and the
 * environment settings that replace them. DefaultTransceiverLimits is a function of its argument
 * and is tested by table, while LoadTransceiverLimits reads the process environment. The tests
 * therefore clear the settings before they load and again when they finish, so that one test's
 * values do not reach the next.
 */
#include "service/TransceiverLimits.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/ProcessLimits.h"

namespace {

// A setting used in a test must be listed here, or UnsetAll leaves it behind for later rows and
// tests.
constexpr const char* kSettings[] = {"KOBSRV_MAX_TRANSCEIVERS",     "KOBSRV_USER_TRANSCEIVERS",
                                     "KOBSRV_ADDRESS_TRANSCEIVERS", "KOBSRV_LISTING_MIB",
                                     "KOBSRV_CLIENT_LISTING_MIB",   "KOBSRV_TRANSCEIVER_IDLE"};

void UnsetAll() {
  for (const char* name : kSettings) unsetenv(name);
}

TEST(TransceiverLimitsTest, TheDefaultCapStaysBelowTheDescriptorLimit) {
  // The totals agree with (descriptors - 64) / 2, held between 1 and 1,048,576: 1024 gives 480 and
  // 20000 gives 9968. 64 leaves nothing and is raised to 1, and 0 must give 1 too instead of
  // wrapping round to a huge number.
  struct Row {
    std::uint64_t descriptors;
    std::size_t total;
  } rows[] = {{1024, 480}, {20000, 9968}, {65536, 32736}, {64, 1}, {0, 1}, {UINT64_MAX, 1 << 20}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.descriptors);
    const TransceiverLimits limits = DefaultTransceiverLimits(row.descriptors);
    EXPECT_EQ(limits.total, row.total);
    EXPECT_EQ(limits.perUser, 256u);
    EXPECT_EQ(limits.perAddress, 64u);
    EXPECT_EQ(limits.heldBytes, 256u << 20);
    EXPECT_EQ(limits.heldBytesPerOpener, 32u << 20);
    EXPECT_EQ(limits.idle, std::chrono::seconds(3600));
  }
  UnsetAll();
  TransceiverLimits limits;
  std::string error;
  ASSERT_TRUE(LoadTransceiverLimits(&limits, &error)) << error;
  // The expected total is computed from this process's own limit, since that differs from machine
  // to machine.
  EXPECT_EQ(limits.total, DefaultTransceiverLimits(OpenFileLimit()).total);
}

TEST(TransceiverLimitsTest, SettingsAreTakenOrRefusedByName) {
  // 4294967296 is 2^32, and 18446744073709551617 is 2^64 + 1, which would wrap to an acceptable 1
  // if overflow went unnoticed. Zero is refused for the counts and sizes but taken for the idle
  // time.
  struct Row {
    const char* name;
    const char* value;
    bool taken;
  } rows[] = {
      {"KOBSRV_MAX_TRANSCEIVERS", "50", true},
      {"KOBSRV_MAX_TRANSCEIVERS", "-1", false},
      {"KOBSRV_MAX_TRANSCEIVERS", "0", false},
      {"KOBSRV_MAX_TRANSCEIVERS", "4294967296", false},
      {"KOBSRV_MAX_TRANSCEIVERS", "18446744073709551617", false},
      {"KOBSRV_MAX_TRANSCEIVERS", "12abc", false},
      {"KOBSRV_USER_TRANSCEIVERS", "3", true},
      {"KOBSRV_USER_TRANSCEIVERS", "0", false},
      {"KOBSRV_ADDRESS_TRANSCEIVERS", "2", true},
      {"KOBSRV_ADDRESS_TRANSCEIVERS", "2.5", false},
      {"KOBSRV_LISTING_MIB", "1", true},
      {"KOBSRV_LISTING_MIB", "0", false},
      {"KOBSRV_CLIENT_LISTING_MIB", "4", true},
      {"KOBSRV_CLIENT_LISTING_MIB", "x", false},
      {"KOBSRV_TRANSCEIVER_IDLE", "0", true},
      {"KOBSRV_TRANSCEIVER_IDLE", "90", true},
      {"KOBSRV_TRANSCEIVER_IDLE", "-5", false},
      {"KOBSRV_TRANSCEIVER_IDLE", "99999999999", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + "=" + row.value);
    UnsetAll();
    setenv(row.name, row.value, 1);
    TransceiverLimits limits;
    std::string error;
    EXPECT_EQ(LoadTransceiverLimits(&limits, &error), row.taken);
    if (!row.taken) {
      // rfind with position 0 tests for a prefix: the message must begin with the setting and its
      // value, as in KOBSRV_LISTING_MIB='0' is refused.
      EXPECT_EQ(error.rfind(std::string(row.name) + "='" + row.value + "' is refused", 0), 0u) << error;
      EXPECT_EQ(limits.total, DefaultTransceiverLimits(OpenFileLimit()).total) << "refused: the defaults";
    }
  }
  UnsetAll();
  // The six values differ from one another, so a setting stored in the wrong field shows up below.
  // The sizes are given in MiB and held in bytes: 7 becomes 7,340,032.
  setenv("KOBSRV_MAX_TRANSCEIVERS", "50", 1);
  setenv("KOBSRV_USER_TRANSCEIVERS", "3", 1);
  setenv("KOBSRV_ADDRESS_TRANSCEIVERS", "2", 1);
  setenv("KOBSRV_LISTING_MIB", "7", 1);
  setenv("KOBSRV_CLIENT_LISTING_MIB", "4", 1);
  setenv("KOBSRV_TRANSCEIVER_IDLE", "0", 1);
  TransceiverLimits limits;
  std::string error;
  ASSERT_TRUE(LoadTransceiverLimits(&limits, &error)) << error;
  EXPECT_EQ(limits.total, 50u);
  EXPECT_EQ(limits.perUser, 3u);
  EXPECT_EQ(limits.perAddress, 2u);
  EXPECT_EQ(limits.heldBytes, 7u << 20);
  EXPECT_EQ(limits.heldBytesPerOpener, 4u << 20);
  EXPECT_EQ(limits.idle.count(), 0);
  UnsetAll();
}

}  // namespace
