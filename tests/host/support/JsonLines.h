// The access log's JSON lines as a strict JSON parser reads them (Python's
// json module, through support/json-lines.py): each object's fields by name.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

struct JsonField {
  std::string type;   // "str", "int", "float", "bool" or "null"
  std::string value;  // as text; in a string, quotes, backslashes and control characters are escaped again
};
using JsonObject = std::map<std::string, JsonField>;

// The objects of `path`, one per line; nullopt, with the parser's complaint
// in `error`, when any line is not exactly one JSON object.
std::optional<std::vector<JsonObject>> ReadJsonLines(const std::string& path, std::string& error);
