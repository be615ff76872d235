/*
 * Sets one user's password by rewriting the whole users file. The name and the existing file are
 * checked before the password is asked for, then the password is hashed and the new text takes the
 * old file's place by a rename. A failure on the way leaves the old file as it was. The exit code
 * is 0 on success, 2 for a bad name and 1 for other failures.
 */
#include "host/PasswdCommand.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <openssl/crypto.h>

#include "host/PasswordHash.h"
#include "host/UserFile.h"
#include "platform/TempFile.h"
#include "platform/Terminal.h"

namespace {

// The new password, from the environment or the terminal; false with the reason.
bool ReadNewPassword(const std::string& name, std::string& password, std::string& error) {
  // A variable set to nothing counts as unset and leads to the terminal.
  if (const char* given = std::getenv("KOBSRV_PASSWORD"); given && *given) {
    password = given;
    return true;
  }
  std::string again;
  if (!ReadHiddenLine("Password for " + name + ": ", password, error) ||
      !ReadHiddenLine("Same password again: ", again, error)) {
    error += " (set KOBSRV_PASSWORD to give the password without a terminal)";
    return false;
  }
  bool same = again == password;
  // Wiped before the result is looked at, so a mismatch clears this copy too.
  OPENSSL_cleanse(again.data(), again.size());
  if (!same) {
    error = "the two passwords differ";
    return false;
  }
  return true;
}

// Replaces `path` with `text` through a new file beside it (mode 0600).
bool ReplaceFile(const std::string& path, const std::string& text, std::string& error) {
  std::filesystem::path target(path);
  // The new file sits in the target's directory because a rename cannot cross file systems; a bare
  // "users" has no parent and gives ".".
  std::string directory = target.has_parent_path() ? target.parent_path().string() : ".";
  CTempFile file;
  if (!file.Create(directory, ".kobsrv-users-")) {
    error = "cannot create a file in " + directory;
    return false;
  }
  std::string written = file.Path();
  std::FILE* stream = file.ReleaseAsStream();
  bool ok = stream && std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  // Closing flushes the stream's buffer, so a full disk may show only here; it has to come before
  // the rename.
  if (stream && std::fclose(stream) != 0) ok = false;
  std::error_code ec;
  if (ok) std::filesystem::rename(written, target, ec);
  if (!ok || ec) {
    std::filesystem::remove(written, ec);
    error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace

int RunPasswdCommand(const PasswdOptions& options, std::ostream& out, std::ostream& err) {
  const std::string& path = options.path;
  const std::string& name = options.name;
  auto fail = [&](const std::string& message, int status = 1) {
    err << kPasswdErrorPrefix << message << "\n";
    return status;
  };
  // A name the users file cannot hold is a usage error, as a bad option is.
  if (!IsValidUserName(name)) return fail("'" + name + "' is not a valid user name (no ':', no spaces)", 2);

  std::string text;
  std::error_code exists;
  if (std::filesystem::exists(path, exists)) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    // Tests the input, not `content`: an empty file sets the fail bit on `content` alone and is
    // accepted.
    if (!in) return fail("cannot read " + path);
    text = content.str();
    // A file the host would refuse is not edited.
    CUserFile current;
    std::string error;
    if (!current.Parse(text, path, error)) return fail(error);
  }

  std::string password;
  std::string error;
  if (!ReadNewPassword(name, password, error)) return fail(error);
  // Only the terminal can lead here, since an empty variable was passed over.
  if (password.empty()) return fail("the password is empty");
  PasswordHash hash;
  bool hashed = HashPassword(password, options.iterations, hash);
  // Done before `hashed` is checked, so the plain text is wiped on failure as well.
  OPENSSL_cleanse(password.data(), password.size());
  if (!hashed) return fail("no random salt could be made");
  if (!ReplaceFile(path, SetUserLine(text, name, name + ":" + FormatPasswordHash(hash)), error)) return fail(error);
  out << "kobsrv-host passwd: " << name << " set in " << path << "\n";
  return 0;
}
