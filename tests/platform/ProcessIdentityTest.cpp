/*
 * Compares the computer name with the host name the system reports, and checks the sizes given
 * back on success and for a short buffer.
 */
#include "platform/ProcessIdentity.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "platform/LastError.h"

namespace {

TEST(ProcessIdentityTest, HostNameAndTooSmallBuffer) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  const auto length = static_cast<DWORD>(std::strlen(host));

  char name[MAX_PATH];
  DWORD size = MAX_PATH;
  ASSERT_TRUE(GetComputerNameA(name, &size));
  EXPECT_STREQ(name, host);
  EXPECT_EQ(size, length);

  size = length;  // no room for the NUL
  EXPECT_FALSE(GetComputerNameA(name, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
  // On success the size leaves out the NUL; on failure it is the room needed, NUL included.
  EXPECT_EQ(size, length + 1);
}

}  // namespace
