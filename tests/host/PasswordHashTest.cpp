// The users file's password hashes: salted, verified only by the same password.
#include "host/PasswordHash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PasswordHashTest, VerifiesOnlyTheSamePasswordAndKeepsNoClearText) {
  PasswordHash hash;
  ASSERT_TRUE(HashPassword("correct horse", kMinIterations, hash));
  EXPECT_EQ(hash.salt.size(), kSaltBytes);
  EXPECT_TRUE(VerifyPassword("correct horse", hash));
  for (const char* wrong : {"", "correct hors", "correct horse ", "Correct horse"})
    EXPECT_FALSE(VerifyPassword(wrong, hash)) << wrong;
  std::string text = FormatPasswordHash(hash);
  EXPECT_EQ(text.find("horse"), std::string::npos);
  PasswordHash parsed;
  std::string error;
  ASSERT_TRUE(ParsePasswordHash(text, parsed, error)) << error;
  EXPECT_TRUE(VerifyPassword("correct horse", parsed));
  // The same password gets another salt, so another digest.
  PasswordHash again;
  ASSERT_TRUE(HashPassword("correct horse", kMinIterations, again));
  EXPECT_NE(again.digest, hash.digest);
}

}  // namespace
