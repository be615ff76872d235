/*
 * Loads the users file into a map from name to password hash, and edits such a file's text one
 * user at a time. Load reads the whole file and hands it to Parse, which fills a local map and
 * moves it into users_ only when no line failed, so a bad reload leaves the old users answering.
 * SetUserLine works on text alone and checks neither name nor line.
 */
#include "host/UserFile.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

// One line of the file, without its line end.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
  // A final '\n' starts no further line: "a\nb" visits "a" with true and "b" with false, while
  // "a\n" visits only "a".
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    std::string_view rest = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    visit(line, end != std::string_view::npos);
    text = rest;
  }
}

// Empty for blank and comment lines; without a ':' find gives npos and the whole line counts as
// the name.
std::string_view NameOf(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line.front() == '#') return {};
  return line.substr(0, line.find(':'));
}

}  // namespace

bool IsValidUserName(std::string_view name) {
  if (name.empty() || name.front() == '#') return false;
  // Without the cast, bytes from 0x80 up would be negative where char is signed and fail the test.
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return static_cast<unsigned char>(c) > 0x20 && c != ':' && c != 0x7f; });
}

bool CUserFile::Load(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot read the users file";
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  return Parse(text.str(), path, error);
}

bool CUserFile::Parse(std::string_view text, const std::string& path, std::string& error) {
  std::map<std::string, PasswordHash, std::less<>> users;
  unsigned number = 0;
  bool ok = true;
  ForEachLine(text, [&](std::string_view line, bool) {
    ++number;
    // ForEachLine cannot be stopped early, so later lines are passed over and `error` keeps the
    // first failure.
    if (!ok) return;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') return;
    auto fail = [&](const std::string& what) {
      error = path + ":" + std::to_string(number) + ": " + what;
      ok = false;
    };
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return fail("expected NAME:HASH");
    std::string_view name = line.substr(0, colon);
    if (!IsValidUserName(name)) return fail(std::string(1, '\'').append(name) + "' is not a valid user name");
    PasswordHash hash;
    std::string why;
    if (!ParsePasswordHash(line.substr(colon + 1), hash, why)) return fail(why);
    if (!users.emplace(std::string(name), std::move(hash)).second)
      return fail("user '" + std::string(name) + "' is named twice");
  });
  if (!ok) return false;
  users_ = std::move(users);
  return true;
}

const PasswordHash* CUserFile::Find(std::string_view name) const {
  auto found = users_.find(name);
  return found == users_.end() ? nullptr : &found->second;
}

std::uint32_t CUserFile::MaxIterations() const {
  std::uint32_t most = 0;
  for (const auto& [name, hash] : users_) most = std::max(most, hash.iterations);
  return most;
}

std::uint32_t CUserFile::MinIterations() const {
  if (users_.empty()) return 0;
  std::uint32_t fewest = users_.begin()->second.iterations;
  for (const auto& [name, hash] : users_) fewest = std::min(fewest, hash.iterations);
  return fewest;
}

std::string SetUserLine(std::string_view text, std::string_view name, std::string_view line) {
  std::string out;
  bool replaced = false;
  ForEachLine(text, [&](std::string_view current, bool ended) {
    // Only the first match is replaced. `name` must not be empty, or it would match a blank or
    // comment line.
    if (!replaced && NameOf(current) == name) {
      out.append(line);
      replaced = true;
    } else {
      out.append(current);
    }
    if (ended) out += '\n';
  });
  if (!replaced) {
    // Ends an unfinished last line first, so that the new user does not run on from it.
    if (!out.empty() && out.back() != '\n') out += '\n';
    out.append(line);
    out += '\n';
  }
  return out;
}
