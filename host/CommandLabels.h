// The command a request names, as the module's dispatch reads it from the
// query string, for the metrics: one of the module's own command names, or
// "other". The label set stays as small as the module's table.
//
// The reading: "MfcISAPICommand=NAME&..." names NAME; else a GET names the
// query string up to its first '&' or '?', a POST the whole query string; an
// empty name is the default command. Names compare without regard to ASCII
// case. A POST that names its command inside its body is not looked into:
// it counts for the query string's name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class CCommandLabels {
 public:
  static constexpr std::size_t kMaxCommands = 16;

  // No command names: every request is "other".
  CCommandLabels() = default;
  // The module's `commands` (at most kMaxCommands are kept) and the one that
  // serves a request naming none (empty: none does).
  CCommandLabels(std::vector<std::string> commands, std::string defaultCommand);

  // The label's index for a request: below size() for a command, size() for "other".
  std::size_t Of(std::string_view method, std::string_view query) const;
  std::size_t size() const { return commands_.size(); }
  // The label of index `i` (size() and beyond: "other").
  const std::string& Name(std::size_t i) const { return i < commands_.size() ? commands_[i] : other_; }

 private:
  std::size_t Find(std::string_view name) const;

  std::vector<std::string> commands_;
  std::size_t default_ = 0;  // size(): none
  std::string other_ = "other";
};
