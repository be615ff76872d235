// The users file: its lines, refused whole when one is bad, and the line the
// passwd command writes.
#include "host/UserFile.h"

#include <gtest/gtest.h>

#include <string>

#include "host/Base64.h"
#include "host/PasswordHash.h"
#include "tests/host/support/Credentials.h"

namespace {

// The good text comes first, so that each bad one has two loaded users it could spoil.
TEST(UserFileTest, ParsesUsersAndRefusesBadFilesWhole) {
  std::string alice = UserLine("alice", "a");
  std::string bob = UserLine("bob", "b");
  CUserFile users;
  std::string error;
  // Covers a comment, a blank line, a CRLF ending and a last line without a newline in one text.
  ASSERT_TRUE(users.Parse("# users\n\n" + alice + "\r\n" + bob, "users", error)) << error;
  EXPECT_EQ(users.Count(), 2u);
  ASSERT_NE(users.Find("bob"), nullptr);
  EXPECT_TRUE(VerifyPassword("b", *users.Find("bob")));
  EXPECT_EQ(users.Find("carol"), nullptr);

  // The parts come from a real line, so a row with one bad field is refused for that field and not
  // for another one.
  std::string hash = alice.substr(alice.find(':') + 1);
  std::string digest = hash.substr(hash.rfind('$') + 1);
  struct Row {
    std::string text;
    const char* error;
  } rows[] = {
      {"# c\nalice\n", "users:2: expected NAME:HASH"},
      {"al ice:" + hash, "users:1: 'al ice' is not a valid user name"},
      {":" + hash, "users:1: '' is not a valid user name"},
      {alice + "\n" + alice, "users:2: user 'alice' is named twice"},
      {"alice:md5$1$x$y", "users:1: unknown hash scheme 'md5'"},
      {"alice:pbkdf2-sha256$1000$" + EncodeBase64(std::string(16, 's')) + "$" + digest, "users:1: the iteration count"},
      {"alice:pbkdf2-sha256$100000$c2FsdA==$" + digest, "users:1: the salt"},
      {"alice:pbkdf2-sha256$100000$" + EncodeBase64(std::string(16, 's')) + "$AAAA", "users:1: the digest"},
      {"alice:pbkdf2-sha256$100000", "users:1: expected pbkdf2-sha256$"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    ASSERT_FALSE(users.Parse(row.text, "users", error));
    // Searching backwards from position 0 tests for a prefix, so the table needs only the start of
    // each message. Line numbers count from 1 and include comments: "# c\nalice\n" fails at
    // users:2.
    EXPECT_EQ(error.rfind(row.error, 0), 0u) << error;
    EXPECT_EQ(users.Count(), 2u);  // unchanged
  }
}

// The name must match whole and at the start of a line: "ab:x" and "# a:old" stay as they are. A
// missing final newline is added before a new line is appended, and the CRLF endings of other
// lines are kept.
TEST(UserFileTest, SetUserLineReplacesOrAdds) {
  struct Row {
    const char* text;
    const char* name;
    const char* expected;
  } rows[] = {
      {"", "a", "a:new\n"},
      {"a:old\nb:x\n", "a", "a:new\nb:x\n"},
      {"# a:old\nb:x", "a", "# a:old\nb:x\na:new\n"},
      {"ab:x\nb:x\n", "b", "ab:x\nb:new\n"},
      {"b:x\r\n\nc:y\n", "c", "b:x\r\n\nc:new\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    std::string line = std::string(row.name) + ":new";
    EXPECT_EQ(SetUserLine(row.text, row.name, line), row.expected);
  }
}

}  // namespace
