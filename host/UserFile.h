// The users the host lets in, from a text file with one user a line:
//   NAME:pbkdf2-sha256$ITERATIONS$SALT$DIGEST
// Blank lines and lines starting with '#' are skipped. A name is one or more
// bytes from 0x21 up, without ':' (Basic credentials cannot carry one) and
// not starting with '#'. A file with any bad line is refused whole.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "host/PasswordHash.h"

class CUserFile {
 public:
  // False with "PATH:LINE: what" in `error`; the users are then unchanged.
  bool Load(const std::string& path, std::string& error);
  // `text` as the content of a file named `path` (for messages).
  bool Parse(std::string_view text, const std::string& path, std::string& error);

  // The user's hash, null when there is no such user.
  const PasswordHash* Find(std::string_view name) const;
  std::size_t Count() const { return users_.size(); }
  // The highest iteration count of the file's hashes (0 with no user).
  std::uint32_t MaxIterations() const;
  // The lowest (0 with no user).
  std::uint32_t MinIterations() const;

 private:
  std::map<std::string, PasswordHash, std::less<>> users_;
};

// Whether `name` may stand in a users file.
bool IsValidUserName(std::string_view name);
// `text` (a users file's content) with the line of `name` replaced by `line`,
// or `line` added at the end when the name has none. Other lines stay as they are.
std::string SetUserLine(std::string_view text, std::string_view name, std::string_view line);
