// A server for dispatch tests: its handlers note what they received in
// `reached`, and its error page notes the failed command result.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "framework/CommandResult.h"
#include "framework/CommandRows.h"
#include "framework/CommandServer.h"
#include "tests/fixtures/TestHost.h"

class CRecordingServer : public CCommandServer {
 public:
  CRecordingServer() : CCommandServer('&') {}
  BOOL WriteErrorPage(CRequestContext*, int result) override {
    commandResult = result;
    return FALSE;
  }

  std::string reached;  // empty while no handler ran
  int commandResult = CMD_OK;
};

struct Outcome {
  std::string reached;
  int result;
  DWORD status;
};

// One request through the whole driver.
inline Outcome Drive(CRecordingServer& server, CTestHost& host) {
  server.reached.clear();
  server.commandResult = CMD_OK;
  server.HttpExtensionProc(host.ecb());
  return Outcome{server.reached, server.commandResult, host.ecb()->dwHttpStatusCode};
}

inline Outcome DriveGet(CRecordingServer& server, const std::string& query) {
  auto host = CTestHost::Get(query);
  return Drive(server, host);
}

inline Outcome DrivePost(CRecordingServer& server, const std::string& query, const std::string& body) {
  auto host = CTestHost::Post(query, body);
  return Drive(server, host);
}

// A GET's query and what the server must make of it.
struct QueryCase {
  const char* query;
  const char* reached;  // "" when the handler must not run
  int result;
};

// Drives each case through `server`: what the handler received, the command
// result, and the status that goes with it (200 for CMD_OK, else 400).
inline void ExpectOutcomes(CRecordingServer& server, std::span<const QueryCase> cases) {
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.query);
    const Outcome outcome = DriveGet(server, c.query);
    EXPECT_EQ(outcome.reached, c.reached);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.status, c.result == CMD_OK ? 200u : 400u);
  }
}
