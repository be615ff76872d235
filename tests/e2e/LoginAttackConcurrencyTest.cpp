// Clients that loop on wrong Basic credentials against the real host and
// module: users of other addresses are still served within a second, the
// attackers' addresses get 429, and SIGTERM still ends the host in time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/ClientResult.h"
#include "host/Base64.h"
#include "host/PasswordHash.h"
#include "tests/e2e/support/ItemHostTest.h"
#include "tests/e2e/support/ModuleHost.h"
#include "tests/fixtures/ScopedTempDir.h"
#include "tests/host/support/HttpClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kAttackers = 32;
constexpr int kAttackerAddresses = 4;  // 127.0.1.1 to 127.0.1.4, eight clients each
// Bounds the issue sets: a fault test, not a benchmark.
constexpr auto kAnswerBound = 1s;
constexpr auto kStopBound = 10s;
// The victims work this long at least while the attack runs.
constexpr auto kVictimTime = 2s;

struct Tally {
  std::atomic<int> answers{0};
  std::atomic<int> unauthorized{0};
  std::atomic<int> tooMany{0};
  std::atomic<int> busy{0};
  std::atomic<int> served{0};
  std::atomic<int> other{0};
};

// Wrong passwords for a real user, a new one each time, on a kept connection
// that is opened again whenever the host closes it.
void Attack(unsigned short port, int index, const std::atomic<bool>& stop, Tally& tally) {
  const std::string source = "127.0.1." + std::to_string(1 + index % kAttackerAddresses);
  std::unique_ptr<CHttpClient> client;
  for (int attempt = 0; !stop; ++attempt) {
    if (!client) {
      client = std::make_unique<CHttpClient>();
      if (!client->Connect(port, source)) {
        client.reset();
        std::this_thread::sleep_for(10ms);
        continue;
      }
    }
    const std::string guess = "alice:guess-" + std::to_string(index) + "-" + std::to_string(attempt);
    HttpResponse response;
    std::string error;
    if (!client->Exchange(CHttpClient::Request("GET", "/KOBSrv.dll?Default", {},
                                               "Authorization: Basic " + EncodeBase64(guess) + "\r\n"),
                          response, error)) {
      client.reset();
      continue;
    }
    ++tally.answers;
    switch (response.status()) {
      case 401:
        ++tally.unauthorized;
        break;
      case 429:
        ++tally.tooMany;
        break;
      case 503:
        ++tally.busy;
        break;
      case 200:
        ++tally.served;
        break;
      default:
        ++tally.other;
        break;
    }
  }
}

TEST(LoginAttackConcurrencyTest, WrongPasswordsHoldUpNeitherOtherUsersNorTheStop) {
  CScopedTempDir root;
  CScopedTempDir secrets;
  ASSERT_FALSE(root.Path().empty());
  ASSERT_FALSE(secrets.Path().empty());
  root.Write("item.bin", PatternBytes(100'000, 3));
  std::string users;
  for (const char* name : {"alice", "bob", "carol"}) {
    PasswordHash hash;
    ASSERT_TRUE(HashPassword(std::string(name) + "-pw", kMinIterations, hash));
    users += std::string(name) + ":" + FormatPasswordHash(hash) + "\n";
  }
  secrets.Write("users", users);
  CModuleHost host;
  CHostProcess::Launch extra;
  extra.args = {"--users", secrets.File("users")};
  std::string error;
  ASSERT_TRUE(host.Start(root.Path(), extra, "", error)) << error;

  Tally tally;
  std::atomic<bool> stop{false};
  std::vector<std::thread> attackers;
  for (int i = 0; i < kAttackers; ++i) attackers.emplace_back(Attack, host.Port(), i, std::cref(stop), std::ref(tally));
  for (auto until = Clock::now() + 30s; tally.answers < 2 * kAttackers && Clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  EXPECT_GE(tally.answers, 2 * kAttackers) << "the attack never got going";

  // Each round a new connection, so that each pays for its login; bob and
  // carol log in for the first time while the attack runs.
  Clock::duration slowest{};
  int rounds = 0;
  for (auto end = Clock::now() + kVictimTime; Clock::now() < end || rounds < 10; ++rounds) {
    SCOPED_TRACE(rounds);
    const char* user = rounds == 3 ? "bob" : rounds == 6 ? "carol" : "alice";
    CExchangeClient client(host.ParsedUrl(), ClientSecurity{"", user, std::string(user) + "-pw"});
    OpenedItem item;
    std::string data;
    auto timed = [&](auto exchange) {
      auto began = Clock::now();
      HRESULT result = exchange();
      auto took = Clock::now() - began;
      slowest = std::max(slowest, took);
      EXPECT_LE(took, kAnswerBound) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
      return result;
    };
    ASSERT_EQ(timed([&] { return client.Open("item.bin", &item); }), S_OK) << client.LastError();
    ASSERT_EQ(timed([&] { return client.Read(item.handle, 0, 1000, &data); }), S_OK) << client.LastError();
    EXPECT_EQ(data.size(), 1000u);
    ASSERT_EQ(timed([&] { return client.Close(item.handle); }), S_OK) << client.LastError();
  }
  EXPECT_GT(tally.tooMany, 0) << tally.unauthorized << " answered 401, " << tally.busy << " 503";
  EXPECT_EQ(tally.served, 0);
  EXPECT_EQ(tally.other, 0);

  // Stopped while the attack goes on.
  auto stopping = Clock::now();
  EXPECT_EQ(host.Stop(), 0) << host.ErrorOutput();
  auto stopTook = Clock::now() - stopping;
  EXPECT_LE(stopTook, kStopBound);
  stop = true;
  for (auto& t : attackers) t.join();
  std::printf(
      "victim: %d rounds, slowest exchange %lld ms; attackers: %d answers (%d 401, %d 429, %d 503); "
      "stop %lld ms\n",
      rounds, static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()),
      tally.answers.load(), tally.unauthorized.load(), tally.tooMany.load(), tally.busy.load(),
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(stopTook).count()));
}

}  // namespace
