// Basic authentication in kobsrv-host: refused requests that never reach the
// module, throttled logins, unusable users files, and the passwd command.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/PasswordHash.h"
#include "host/UserFile.h"
#include "tests/host/support/Credentials.h"
#include "tests/host/support/HostProcess.h"
#include "tests/host/support/HttpClient.h"
#include "tests/host/support/PrometheusText.h"

namespace {

// A file that cannot be opened gives an empty string, so a test that looks for the absence of some
// text must show in another way that the file was written.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives each test a users file with the single user alice and paths for two outputs: the record,
// in which the probe module notes the calls it gets, and the access log. The record is how the
// tests tell a request the host refused from one that the module saw.
class AccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    users_ = CHostProcess::TempPath("users");
    record_ = CHostProcess::TempPath("record");
    log_ = CHostProcess::TempPath("access");
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before a host reads it.
    std::ofstream(users_) << UserLine("alice", "open sesame") << "\n";
  }
  void TearDown() override {
    // A test that stops the host itself must also reset host_, or it would be stopped a second
    // time here. The check is not a fatal one, so the files are removed even when the exit status
    // is wrong.
    if (host_) {
      EXPECT_EQ(host_->Stop(), 0) << host_->ErrorOutput();
    }
    for (const auto& path : {users_, record_, log_}) std::remove(path.c_str());
  }
  // Has to return void, because ASSERT_TRUE leaves the function with a plain return.
  void StartHost(std::vector<std::string> args) {
    host_ = std::make_unique<CHostProcess>();
    std::string error;
    ASSERT_TRUE(host_->Start({std::move(args), {{"KOBSRV_PROBE_RECORD", record_}}}, error)) << error;
  }
  HttpResponse Get(const std::string& query, const std::string& authorization) {
    // An empty value stands for a request without any Authorization field, not for a field with
    // nothing in it.
    std::string fields = authorization.empty() ? "" : "Authorization: " + authorization + "\r\n";
    return Fetch(host_->Port(), CHttpClient::Request("GET", "/KOBSrv.dll?" + query, {}, fields));
  }

  std::string users_;
  std::string record_;
  std::string log_;
  std::unique_ptr<CHostProcess> host_;
};

TEST_F(AccessTest, RefusedRequestsNeverReachTheModule) {
  StartHost({"--users", users_, "--access-log", log_});
  // The second and third rows carry a well-formed name and password that do not match; the last
  // three yield no credentials at all. The answer is the same for each row, so a client cannot
  // tell an unknown name from a wrong password.
  struct Row {
    const char* what;
    std::string authorization;
  } rows[] = {
      {"none", ""},
      {"wrong password", Basic("alice:open sesame!")},
      {"unknown user", Basic("mallory:open sesame")},
      {"no colon", Basic("aliceopen sesame")},
      {"not Base64", "Basic YWxpY2U6b3Blbi*="},
      {"another scheme", "Digest username=\"alice\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    HttpResponse response = Get("x", row.authorization);
    EXPECT_EQ(response.status(), 401u);
    EXPECT_EQ(response.header("WWW-Authenticate"), "Basic realm=\"kobsrv\", charset=\"UTF-8\"");
  }
  // A body the module would have read, refused too.
  HttpResponse post = Fetch(host_->Port(), CHttpClient::Request("POST", "/KOBSrv.dll?x", "data"));
  EXPECT_EQ(post.status(), 401u);
  // The version line comes from loading the module. A request that got through would have added a
  // begin line.
  EXPECT_EQ(ReadLines(record_), std::vector<std::string>{"version"});

  // The module sees who the user is, never the password.
  std::string good = Basic("alice:open sesame");
  // The "(none)" row shows that the Authorization header, which contains the password, is withheld
  // from the module even when the login is good.
  struct Variable {
    const char* name;
    const char* value;
  } variables[] = {
      {"REMOTE_USER", "alice"}, {"AUTH_USER", "alice"}, {"AUTH_TYPE", "Basic"}, {"HTTP_AUTHORIZATION", "(none)"}};
  for (const auto& v : variables) {
    SCOPED_TRACE(v.name);
    HttpResponse response = Get(std::string("var=") + v.name, good);
    EXPECT_EQ(response.status(), 200u);
    EXPECT_EQ(response.body(), v.value);
  }
  EXPECT_TRUE(WaitForLines(record_, "begin", 4));
  // The log is whole once the host has stopped.
  EXPECT_EQ(host_->Stop(), 0) << host_->ErrorOutput();
  host_.reset();
  auto lines = ReadLines(log_);
  // Six refused rows, the refused POST and four accepted requests make 11 lines. Index 0 is thus
  // the request without credentials, logged with "-" for the user, and index 10 the last one by
  // alice.
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0].rfind("127.0.0.1 - - [", 0), 0u) << lines[0];
  EXPECT_EQ(lines[10].rfind("127.0.0.1 - alice [", 0), 0u) << lines[10];
  // This word is in the right password and in the wrong ones sent above, so the log may hold
  // neither in clear text.
  EXPECT_EQ(ReadText(log_).find("sesame"), std::string::npos);
}

TEST_F(AccessTest, EveryRequestOfAKeptConnectionIsChecked) {
  StartHost({"--users", users_});
  CHttpClient client;
  ASSERT_TRUE(client.Connect(host_->Port()));
  // All steps share one connection. The 401 in second place shows that an earlier good login does
  // not carry over, and the 200 after two refusals that a 401 leaves the connection usable.
  struct Step {
    std::string authorization;
    unsigned status;
  } steps[] = {{Basic("alice:open sesame"), 200},
               {"", 401},
               {Basic("alice:wrong"), 401},
               {Basic("alice:open sesame"), 200},
               {Basic("alice:open sesame"), 200}};
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    std::string fields = steps[i].authorization.empty() ? "" : "Authorization: " + steps[i].authorization + "\r\n";
    HttpResponse response;
    std::string error;
    ASSERT_TRUE(client.Exchange(CHttpClient::Request("GET", "/KOBSrv.dll?x", {}, fields), response, error)) << error;
    EXPECT_EQ(response.status(), steps[i].status);
  }
}

TEST_F(AccessTest, FailedLoginsAreThrottledPerAddress) {
  // One failure free, then delays, and the third refuses the address for a
  // third of the window (600 s / 3 drains one failure every 200 s).
  StartHost({"--users", users_, "--auth-free-failures", "1", "--auth-max-failures", "3", "--auth-window", "600",
             "--metrics-listen", "127.0.0.1:0"});
  std::string right = Basic("alice:open sesame");
  std::string wrong = Basic("alice:open sesame?");
  struct Step {
    const char* source;
    std::string authorization;
    unsigned status;
    const char* retryAfter;
  } steps[] = {
      {"127.0.0.5", wrong, 401, "(none)"},      {"127.0.0.5", Basic("mallory:x"), 401, "(none)"},  // after a delay
      {"127.0.0.5", "Basic !!", 401, "(none)"},  // not credentials: not counted
      {"127.0.0.5", wrong, 401, "(none)"},      {"127.0.0.5", wrong, 429, "200"},
      {"127.0.0.5", right, 429, "200"},  // the address is refused whatever it sends
      {"127.0.0.6", right, 200, "(none)"},      {"127.0.0.6", wrong, 401, "(none)"},
  };
  CHttpClient kept;
  ASSERT_TRUE(kept.Connect(host_->Port(), "127.0.0.5"));
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(i);
    // Each on a new connection, but for one kept one, which must stay usable after a 429.
    CHttpClient fresh;
    bool reuse = std::string(step.source) == "127.0.0.5" && i >= 3;
    CHttpClient& client = reuse ? kept : fresh;
    if (!reuse) {
      ASSERT_TRUE(fresh.Connect(host_->Port(), step.source));
    }
    std::string fields = "Authorization: " + step.authorization + "\r\n";
    HttpResponse response;
    std::string error;
    ASSERT_TRUE(client.Exchange(CHttpClient::Request("GET", "/KOBSrv.dll?x", {}, fields), response, error)) << error;
    EXPECT_EQ(response.status(), step.status);
    std::string retryAfter = response.header("Retry-After");
    if (step.status == 429) {
      // Whole seconds left of the drain; a slow run has used a few of them.
      int seconds = std::atoi(retryAfter.c_str());
      // A missing header would turn into 0 and fail the lower bound; the range leaves a slow run
      // almost ten seconds.
      EXPECT_TRUE(seconds > 190 && seconds <= std::atoi(step.retryAfter)) << retryAfter;
    } else {
      EXPECT_EQ(retryAfter, step.retryAfter);
    }
  }
  // Only the one request let in reached the module.
  EXPECT_EQ(ReadLines(record_), (std::vector<std::string>{"version", "begin", "end"}));
  // The operator sees the two delayed attempts and the two refused ones.
  std::string error;
  auto page = ParsePrometheusText(Fetch(host_->MetricsPort(), CHttpClient::Request("GET", "/metrics")).body(), error);
  ASSERT_TRUE(page) << error;
  // The delayed ones are rows 1 and 3, since row 0 is free and row 2 is not counted. The refused
  // ones are rows 4 and 5.
  EXPECT_EQ((*page)["kobsrv_logins_throttled_total{action=\"delayed\"}"], 2);
  EXPECT_EQ((*page)["kobsrv_logins_throttled_total{action=\"refused\"}"], 2);
  // Five answers with 401 and two with 429; the single 200 is not in this class.
  EXPECT_EQ((*page)["kobsrv_requests_total{class=\"4xx\"}"], 7);
}

TEST_F(AccessTest, UnusableUsersFileStopsTheStart) {
  std::string empty = CHostProcess::TempPath("empty");
  std::ofstream(empty) << "# nobody yet\n";
  std::string bad = CHostProcess::TempPath("bad");
  std::ofstream(bad) << "# users\nalice:plain-text-password\n";
  struct Row {
    std::vector<std::string> args;
    int exitCode;
    std::string mentions;
  } rows[] = {
      {{"--users", empty}, 2, "no user"},
      {{"--users", bad}, 2, bad + ":2: expected pbkdf2-sha256"},
      {{"--users", users_ + ".missing"}, 2, "cannot read the users file"},
      {{"--users", users_, "--listen", "0.0.0.0:0"}, 2, "without TLS"},
      {{"--listen", "0.0.0.0:0"}, 2, "not a loopback address"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mentions);
    std::string errorOutput;
    EXPECT_EQ(CHostProcess::RunToExit({row.args, {{"KOBSRV_PROBE_RECORD", record_}}}, errorOutput), row.exitCode);
    EXPECT_NE(errorOutput.find(row.mentions), std::string::npos) << errorOutput;
    // The message names the file and line but must not quote the text found there, which may be a
    // password.
    EXPECT_EQ(errorOutput.find("plain-text-password"), std::string::npos) << errorOutput;
  }
  // Not even the version line is there, so these starts end before the module is asked for its
  // version.
  EXPECT_TRUE(ReadLines(record_).empty());
  std::remove(empty.c_str());
  std::remove(bad.c_str());
}

TEST_F(AccessTest, PasswdAddsAndReplacesUsersWithoutClearText) {
  std::string file = CHostProcess::TempPath("passwd");
  // Runs the passwd command to its end. A null password leaves KOBSRV_PASSWORD out of the
  // environment passed, which is not the same as an empty one.
  auto passwd = [&](std::vector<std::string> args, const char* password, std::string& errorOutput) {
    args.insert(args.begin(), "passwd");
    CHostProcess::Launch launch{std::move(args), {}};
    if (password) launch.env.emplace_back("KOBSRV_PASSWORD", password);
    launch.serve = false;
    return CHostProcess::RunToExit(launch, errorOutput);
  };
  std::string errorOutput;
  ASSERT_EQ(passwd({file, "alice", "--iterations", "100000"}, "first", errorOutput), 0) << errorOutput;
  ASSERT_EQ(passwd({file, "bob", "--iterations", "100000"}, "second", errorOutput), 0) << errorOutput;
  ASSERT_EQ(passwd({file, "alice", "--iterations", "100000"}, "third", errorOutput), 0) << errorOutput;
  CUserFile users;
  std::string error;
  ASSERT_TRUE(users.Load(file, error)) << error;
  // Three runs leave two users: the second run for alice replaced her hash and left bob's entry
  // alone.
  EXPECT_EQ(users.Count(), 2u);
  EXPECT_TRUE(VerifyPassword("third", *users.Find("alice")));
  EXPECT_FALSE(VerifyPassword("first", *users.Find("alice")));
  EXPECT_TRUE(VerifyPassword("second", *users.Find("bob")));
  std::string text = ReadText(file);
  for (const char* secret : {"first", "second", "third"}) EXPECT_EQ(text.find(secret), std::string::npos);
  // The file must be readable and writable by its owner only (0600). The mask drops the set-ID and
  // sticky bits from the comparison.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // The third row shows that a password is not accepted as an argument; the run is refused even
  // though the variable is set as well.
  struct Refusal {
    std::vector<std::string> args;
    const char* password;
    const char* mentions;
  } refusals[] = {
      {{file, "carol"}, nullptr, "KOBSRV_PASSWORD"},  // no terminal to ask on either
      {{file, "ca:rol"}, "x", "not a valid user name"},
      {{file, "carol", "secret-on-the-command-line"}, "x", "secret-on-the-command-line"},
      {{file, "carol", "--iterations", "10"}, "x", "--iterations"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.mentions);
    EXPECT_NE(passwd(r.args, r.password, errorOutput), 0);
    EXPECT_NE(errorOutput.find(r.mentions), std::string::npos) << errorOutput;
  }
  EXPECT_EQ(ReadText(file), text);  // untouched by the refusals
  std::remove(file.c_str());
}

}  // namespace
