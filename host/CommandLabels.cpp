/*
 * Maps a request's method and query string to an index into a short list of command names, with
 * size() for a name not found.
 */
#include "host/CommandLabels.h"

#include "platform/AsciiText.h"

namespace {

constexpr std::string_view kCommandKey = "MfcISAPICommand=";

}  // namespace

CCommandLabels::CCommandLabels(std::vector<std::string> commands, std::string defaultCommand)
    : commands_(std::move(commands)) {
  if (commands_.size() > kMaxCommands) commands_.resize(kMaxCommands);
  // Looked up after the cut, so a default beyond the kept names becomes size(), which Name() shows
  // as "other".
  default_ = defaultCommand.empty() ? commands_.size() : Find(defaultCommand);
}

std::size_t CCommandLabels::Find(std::string_view name) const {
  for (std::size_t i = 0; i < commands_.size(); ++i)
    if (EqualNoCase(name, commands_[i])) return i;
  return commands_.size();
}

std::size_t CCommandLabels::Of(std::string_view method, std::string_view query) const {
  bool get = EqualNoCase(method, "GET");
  if (!get && !EqualNoCase(method, "POST")) return commands_.size();
  std::string_view name = query;
  if (query.size() >= kCommandKey.size() && EqualNoCase(query.substr(0, kCommandKey.size()), kCommandKey)) {
    name = query.substr(kCommandKey.size());
    name = name.substr(0, name.find('&'));
  } else if (get) {
    // For "Add?x=1" a GET looks up "Add", a POST the whole text.
    name = name.substr(0, name.find_first_of("&?"));
  }
  return name.empty() ? default_ : Find(name);
}
