// The check of Basic credentials against the users file, at one cost for
// every name, and the fingerprints of Authorization values.
#include "host/AccessCheck.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/Base64.h"
#include "host/PasswordHash.h"
#include "host/UserFile.h"
#include "tests/host/support/Credentials.h"

namespace {

TEST(AccessCheckTest, EveryNameCostsTheFilesHighestIterationCount) {
  // Bob's hash is the dearer one: alice's checks and unknown names pay as much.
  PasswordHash dear;
  ASSERT_TRUE(HashPassword("pw2", 2 * kMinIterations, dear));
  CUserFile users;
  std::string error;
  ASSERT_TRUE(users.Parse(UserLine("alice", "pw") + "\nbob:" + FormatPasswordHash(dear), "users", error)) << error;
  CAccessCheck check(std::move(users));
  ASSERT_TRUE(check.Ready());
  EXPECT_EQ(check.Iterations(), 2 * kMinIterations);
  struct Row {
    std::string authorization;
    const char* user;
  } rows[] = {
      {Basic("alice:pw"), "alice"},
      {Basic("alice:pw "), ""},
      {Basic("bob:pw2"), "bob"},
      {Basic("bob:pw"), ""},
      {"basic  " + EncodeBase64("bob:pw2") + " ", "bob"},
      {Basic("carol:pw"), ""},
      {Basic("alice:"), ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.authorization);
    CBasicCredentials credentials;
    ASSERT_TRUE(credentials.Parse(row.authorization));
    std::uint32_t spent = 0;
    EXPECT_EQ(check.Verify(credentials, &spent), row.user);
    EXPECT_EQ(spent, check.Iterations());
  }
  for (std::string bad :
       {Basic(":pw"), Basic("alicepw"), "Bearer " + EncodeBase64("alice:pw"), std::string("Basic !!!!"),
        std::string("Basic"), std::string("Basic "), std::string("Basicx ") + EncodeBase64("a:b")}) {
    CBasicCredentials credentials;
    EXPECT_FALSE(credentials.Parse(bad)) << bad;
    EXPECT_TRUE(credentials.Name().empty() && credentials.Password().empty()) << bad;
  }
  // A fingerprint stands for the whole value and depends on the process's key.
  CUserFile others;
  ASSERT_TRUE(others.Parse(UserLine("alice", "pw"), "users", error)) << error;
  CAccessCheck another(std::move(others));
  EXPECT_EQ(check.FingerprintOf(Basic("alice:pw")), check.FingerprintOf(Basic("alice:pw")));
  EXPECT_NE(check.FingerprintOf(Basic("alice:pw")), check.FingerprintOf(Basic("alice:pw ")));
  EXPECT_NE(check.FingerprintOf(Basic("alice:pw")), another.FingerprintOf(Basic("alice:pw")));
}

}  // namespace
