// What the access tests write as users and send as credentials: a users-file
// line with a fresh hash, and a Basic Authorization value.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/Base64.h"
#include "host/PasswordHash.h"

// `name`'s line in a users file, its password hashed at the least iteration count.
inline std::string UserLine(const std::string& name, const std::string& password) {
  PasswordHash hash;
  EXPECT_TRUE(HashPassword(password, kMinIterations, hash));
  return name + ":" + FormatPasswordHash(hash);
}

// The Authorization value for a "name:password" pair.
inline std::string Basic(const std::string& pair) { return "Basic " + EncodeBase64(pair); }
