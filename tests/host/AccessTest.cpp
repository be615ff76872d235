// Basic authentication in kobsrv-host: the users file, its hashes, the
// passwd command, and refused requests that never reach the module.
#include "host/AccessCheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "host/Base64.h"
#include "host/PasswordHash.h"
#include "host/UserFile.h"
#include "tests/host/support/HostProcess.h"
#include "tests/host/support/HttpClient.h"
#include "tests/host/support/PrometheusText.h"

namespace {

std::string UserLine(const std::string& name, const std::string& password) {
  PasswordHash hash;
  EXPECT_TRUE(HashPassword(password, kMinIterations, hash));
  return name + ":" + FormatPasswordHash(hash);
}

std::string Basic(const std::string& pair) { return "Basic " + EncodeBase64(pair); }

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Base64Test, RoundTripsAndRefusesMalformedText) {
  struct Row {
    std::string bytes;
    const char* text;
  } rows[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"alice:pa:ss", "YWxpY2U6cGE6c3M="},
              {std::string("\0\xff\x10", 3), "AP8Q"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(EncodeBase64(row.bytes), row.text);
    std::string decoded;
    ASSERT_TRUE(DecodeBase64(row.text, decoded));
    EXPECT_EQ(decoded, row.bytes);
  }
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v!A==", "Zg==Zg==", "Zm 9v"}) {
    std::string decoded;
    EXPECT_FALSE(DecodeBase64(bad, decoded)) << bad;
  }
}

TEST(PasswordHashTest, VerifiesOnlyTheSamePasswordAndKeepsNoClearText) {
  PasswordHash hash;
  ASSERT_TRUE(HashPassword("correct horse", kMinIterations, hash));
  EXPECT_EQ(hash.salt.size(), kSaltBytes);
  EXPECT_TRUE(VerifyPassword("correct horse", hash));
  for (const char* wrong : {"", "correct hors", "correct horse ", "Correct horse"}) EXPECT_FALSE(VerifyPassword(wrong, hash)) << wrong;
  std::string text = FormatPasswordHash(hash);
  EXPECT_EQ(text.find("horse"), std::string::npos);
  PasswordHash parsed;
  std::string error;
  ASSERT_TRUE(ParsePasswordHash(text, parsed, error)) << error;
  EXPECT_TRUE(VerifyPassword("correct horse", parsed));
  // The same password gets another salt, so another digest.
  PasswordHash again;
  ASSERT_TRUE(HashPassword("correct horse", kMinIterations, again));
  EXPECT_NE(again.digest, hash.digest);
}

TEST(UserFileTest, ParsesUsersAndRefusesBadFilesWhole) {
  std::string alice = UserLine("alice", "a");
  std::string bob = UserLine("bob", "b");
  CUserFile users;
  std::string error;
  ASSERT_TRUE(users.Parse("# users\n\n" + alice + "\r\n" + bob, "users", error)) << error;
  EXPECT_EQ(users.Count(), 2u);
  ASSERT_NE(users.Find("bob"), nullptr);
  EXPECT_TRUE(VerifyPassword("b", *users.Find("bob")));
  EXPECT_EQ(users.Find("carol"), nullptr);

  std::string hash = alice.substr(alice.find(':') + 1);
  std::string digest = hash.substr(hash.rfind('$') + 1);
  struct Row {
    std::string text;
    const char* error;
  } rows[] = {
      {"# c\nalice\n", "users:2: expected NAME:HASH"},
      {"al ice:" + hash, "users:1: 'al ice' is not a valid user name"},
      {":" + hash, "users:1: '' is not a valid user name"},
      {alice + "\n" + alice, "users:2: user 'alice' is named twice"},
      {"alice:md5$1$x$y", "users:1: unknown hash scheme 'md5'"},
      {"alice:pbkdf2-sha256$1000$" + EncodeBase64(std::string(16, 's')) + "$" + digest, "users:1: the iteration count"},
      {"alice:pbkdf2-sha256$100000$c2FsdA==$" + digest, "users:1: the salt"},
      {"alice:pbkdf2-sha256$100000$" + EncodeBase64(std::string(16, 's')) + "$AAAA", "users:1: the digest"},
      {"alice:pbkdf2-sha256$100000", "users:1: expected pbkdf2-sha256$"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    ASSERT_FALSE(users.Parse(row.text, "users", error));
    EXPECT_EQ(error.rfind(row.error, 0), 0u) << error;
    EXPECT_EQ(users.Count(), 2u);  // unchanged
  }
}

TEST(UserFileTest, SetUserLineReplacesOrAdds) {
  struct Row {
    const char* text;
    const char* name;
    const char* expected;
  } rows[] = {
      {"", "a", "a:new\n"},
      {"a:old\nb:x\n", "a", "a:new\nb:x\n"},
      {"# a:old\nb:x", "a", "# a:old\nb:x\na:new\n"},
      {"ab:x\nb:x\n", "b", "ab:x\nb:new\n"},
      {"b:x\r\n\nc:y\n", "c", "b:x\r\n\nc:new\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    std::string line = std::string(row.name) + ":new";
    EXPECT_EQ(SetUserLine(row.text, row.name, line), row.expected);
  }
}

TEST(AccessCheckTest, EveryNameCostsTheFilesHighestIterationCount) {
  // Bob's hash is the dearer one: alice's checks and unknown names pay as much.
  PasswordHash dear;
  ASSERT_TRUE(HashPassword("pw2", 2 * kMinIterations, dear));
  CUserFile users;
  std::string error;
  ASSERT_TRUE(users.Parse(UserLine("alice", "pw") + "\nbob:" + FormatPasswordHash(dear), "users", error)) << error;
  CAccessCheck check(std::move(users));
  ASSERT_TRUE(check.Ready());
  EXPECT_EQ(check.Iterations(), 2 * kMinIterations);
  struct Row {
    std::string authorization;
    const char* user;
  } rows[] = {
      {Basic("alice:pw"), "alice"}, {Basic("alice:pw "), ""}, {Basic("bob:pw2"), "bob"}, {Basic("bob:pw"), ""},
      {"basic  " + EncodeBase64("bob:pw2") + " ", "bob"}, {Basic("carol:pw"), ""}, {Basic("alice:"), ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.authorization);
    CBasicCredentials credentials;
    ASSERT_TRUE(credentials.Parse(row.authorization));
    std::uint32_t spent = 0;
    EXPECT_EQ(check.Verify(credentials, &spent), row.user);
    EXPECT_EQ(spent, check.Iterations());
  }
  for (std::string bad : {Basic(":pw"), Basic("alicepw"), "Bearer " + EncodeBase64("alice:pw"),
                          std::string("Basic !!!!"), std::string("Basic"), std::string("Basic "),
                          std::string("Basicx ") + EncodeBase64("a:b")}) {
    CBasicCredentials credentials;
    EXPECT_FALSE(credentials.Parse(bad)) << bad;
    EXPECT_TRUE(credentials.Name().empty() && credentials.Password().empty()) << bad;
  }
  // A fingerprint stands for the whole value and depends on the process's key.
  CUserFile others;
  ASSERT_TRUE(others.Parse(UserLine("alice", "pw"), "users", error)) << error;
  CAccessCheck another(std::move(others));
  EXPECT_EQ(check.FingerprintOf(Basic("alice:pw")), check.FingerprintOf(Basic("alice:pw")));
  EXPECT_NE(check.FingerprintOf(Basic("alice:pw")), check.FingerprintOf(Basic("alice:pw ")));
  EXPECT_NE(check.FingerprintOf(Basic("alice:pw")), another.FingerprintOf(Basic("alice:pw")));
}

class AccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    users_ = CHostProcess::TempPath("users");
    record_ = CHostProcess::TempPath("record");
    log_ = CHostProcess::TempPath("access");
    std::ofstream(users_) << UserLine("alice", "open sesame") << "\n";
  }
  void TearDown() override {
    if (host_) {
      EXPECT_EQ(host_->Stop(), 0) << host_->ErrorOutput();
    }
    for (const auto& path : {users_, record_, log_}) std::remove(path.c_str());
  }
  void StartHost(std::vector<std::string> args) {
    host_ = std::make_unique<CHostProcess>();
    std::string error;
    ASSERT_TRUE(host_->Start({std::move(args), {{"KOBSRV_PROBE_RECORD", record_}}}, error)) << error;
  }
  HttpResponse Get(const std::string& query, const std::string& authorization) {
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
  EXPECT_EQ(ReadLines(record_), std::vector<std::string>{"version"});

  // The module sees who the user is, never the password.
  std::string good = Basic("alice:open sesame");
  struct Variable {
    const char* name;
    const char* value;
  } variables[] = {{"REMOTE_USER", "alice"}, {"AUTH_USER", "alice"}, {"AUTH_TYPE", "Basic"},
                   {"HTTP_AUTHORIZATION", "(none)"}};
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
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0].rfind("127.0.0.1 - - [", 0), 0u) << lines[0];
  EXPECT_EQ(lines[10].rfind("127.0.0.1 - alice [", 0), 0u) << lines[10];
  EXPECT_EQ(ReadText(log_).find("sesame"), std::string::npos);
}

TEST_F(AccessTest, EveryRequestOfAKeptConnectionIsChecked) {
  StartHost({"--users", users_});
  CHttpClient client;
  ASSERT_TRUE(client.Connect(host_->Port()));
  struct Step {
    std::string authorization;
    unsigned status;
  } steps[] = {{Basic("alice:open sesame"), 200}, {"", 401}, {Basic("alice:wrong"), 401},
               {Basic("alice:open sesame"), 200}, {Basic("alice:open sesame"), 200}};
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    std::string fields = steps[i].authorization.empty() ? "" : "Authorization: " + steps[i].authorization + "\r\n";
    ASSERT_TRUE(client.Send(CHttpClient::Request("GET", "/KOBSrv.dll?x", {}, fields)));
    HttpResponse response;
    std::string error;
    ASSERT_TRUE(client.Read(response, error)) << error;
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
      {"127.0.0.5", wrong, 401, "(none)"},
      {"127.0.0.5", Basic("mallory:x"), 401, "(none)"},  // after a delay
      {"127.0.0.5", "Basic !!", 401, "(none)"},         // not credentials: not counted
      {"127.0.0.5", wrong, 401, "(none)"},
      {"127.0.0.5", wrong, 429, "200"},
      {"127.0.0.5", right, 429, "200"},  // the address is refused whatever it sends
      {"127.0.0.6", right, 200, "(none)"},
      {"127.0.0.6", wrong, 401, "(none)"},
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
    ASSERT_TRUE(client.Send(CHttpClient::Request("GET", "/KOBSrv.dll?x", {}, fields)));
    HttpResponse response;
    std::string error;
    ASSERT_TRUE(client.Read(response, error)) << error;
    EXPECT_EQ(response.status(), step.status);
    std::string retryAfter = response.header("Retry-After");
    if (step.status == 429) {
      // Whole seconds left of the drain; a slow run has used a few of them.
      int seconds = std::atoi(retryAfter.c_str());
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
  EXPECT_EQ((*page)["kobsrv_logins_throttled_total{action=\"delayed\"}"], 2);
  EXPECT_EQ((*page)["kobsrv_logins_throttled_total{action=\"refused\"}"], 2);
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
    EXPECT_EQ(errorOutput.find("plain-text-password"), std::string::npos) << errorOutput;
  }
  EXPECT_TRUE(ReadLines(record_).empty());
  std::remove(empty.c_str());
  std::remove(bad.c_str());
}

TEST_F(AccessTest, PasswdAddsAndReplacesUsersWithoutClearText) {
  std::string file = CHostProcess::TempPath("passwd");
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
  EXPECT_EQ(users.Count(), 2u);
  EXPECT_TRUE(VerifyPassword("third", *users.Find("alice")));
  EXPECT_FALSE(VerifyPassword("first", *users.Find("alice")));
  EXPECT_TRUE(VerifyPassword("second", *users.Find("bob")));
  std::string text = ReadText(file);
  for (const char* secret : {"first", "second", "third"}) EXPECT_EQ(text.find(secret), std::string::npos);
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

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
