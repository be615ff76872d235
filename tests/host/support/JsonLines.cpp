/*
 * Runs a Python script over the file and rebuilds its tab-separated output as objects: one line
 * per field, and an empty line to close each object.
 */
#include "tests/host/support/JsonLines.h"

#include <sys/wait.h>

#include <cstdio>
#include <sstream>

std::optional<std::vector<JsonObject>> ReadJsonLines(const std::string& path, std::string& error) {
  std::string command = "python3 '" KOBSRV_HOST_TEST_SUPPORT "/json-lines.py' '" + path + "' 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    error = "cannot run python3";
    return std::nullopt;
  }
  std::string output;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
  int status = pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = output.empty() ? "python3 failed" : output;
    return std::nullopt;
  }
  // One object is open from the start and each empty line opens another, so two finished objects
  // leave three entries and pop_back drops the unfilled third. No output gives an empty vector.
  std::vector<JsonObject> objects(1);
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) {
      objects.emplace_back();
      continue;
    }
    auto tab = line.find('\t');
    auto second = line.find('\t', tab + 1);
    objects.back()[line.substr(0, tab)] = {line.substr(tab + 1, second - tab - 1), line.substr(second + 1)};
  }
  objects.pop_back();
  return objects;
}
