// Runs the kobsrv-client binary to its exit, output captured.
#pragma once

#include <string>
#include <vector>

struct ClientRun {
  int exitCode = -1;  // -1: did not start, died of a signal or did not end in time
  std::string out;
  std::string err;
};

// kobsrv-client --url `url` `args`...
ClientRun RunClient(const std::string& url, const std::vector<std::string>& args);
