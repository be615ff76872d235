// systemd's notifications over a fake notification socket that the test
// binds: READY=1 with the status once the host listens, WATCHDOG=1 while its
// lanes turn and none while every thread of its one lane is held, STOPPING=1
// at the stop; the module does not inherit the socket.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/support/HostProcess.h"
#include "tests/host/support/HttpClient.h"

namespace {

using Clock = std::chrono::steady_clock;

// A datagram socket bound where the host is told to send (a path, or '@' for the abstract namespace).
class CFakeNotifySocket {
 public:
  explicit CFakeNotifySocket(const std::string& name) : name_(name) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    bool abstract = name.front() == '@';
    if (abstract) address.sun_path[0] = '\0';
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 0 : 1));
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
  }
  ~CFakeNotifySocket() {
    if (fd_ >= 0) close(fd_);
    if (name_.front() == '/') unlink(name_.c_str());
  }
  bool Bound() const { return bound_; }

  // The next datagram within `wait`, or "" when none came.
  std::string Receive(std::chrono::milliseconds wait) {
    pollfd entry{fd_, POLLIN, 0};
    if (poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return {};
    char message[4096];
    ssize_t n = recv(fd_, message, sizeof message, 0);
    return n > 0 ? std::string(message, static_cast<std::size_t>(n)) : std::string();
  }
  // The datagrams that come within `span`.
  std::vector<std::string> During(std::chrono::milliseconds span) {
    std::vector<std::string> all;
    auto end = Clock::now() + span;
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
      std::string message = Receive(std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
      if (!message.empty()) all.push_back(message);
    }
    return all;
  }
  // Waits (bounded) for a datagram holding `text`.
  bool WaitFor(const std::string& text, std::chrono::milliseconds wait = std::chrono::milliseconds(10'000)) {
    auto end = Clock::now() + wait;
    for (auto now = Clock::now(); now < end; now = Clock::now())
      if (Receive(std::chrono::duration_cast<std::chrono::milliseconds>(end - now)).find(text) != std::string::npos)
        return true;
    return false;
  }

 private:
  std::string name_;
  int fd_ = -1;
  bool bound_ = false;
};

int Count(const std::vector<std::string>& messages, const std::string& text) {
  int n = 0;
  for (const auto& m : messages) n += m.find(text) != std::string::npos;
  return n;
}

TEST(NotifyTest, ReadyStatusAndStopping) {
  for (std::string name : {"@kobsrv-notify-" + std::to_string(getpid()), CHostProcess::TempPath("notify")}) {
    SCOPED_TRACE(name);
    CFakeNotifySocket fake(name);
    ASSERT_TRUE(fake.Bound());
    CHostProcess host;
    std::string error;
    ASSERT_TRUE(host.Start({{}, {{"NOTIFY_SOCKET", name}}}, error)) << error;
    std::string ready = fake.Receive(std::chrono::milliseconds(10'000));
    EXPECT_EQ(ready, "READY=1\nSTATUS=0 connections");
    // The module's environment no longer names the socket.
    EXPECT_EQ(Fetch(host.Port(), CHttpClient::Request("GET", "/KOBSrv.dll?env=NOTIFY_SOCKET")).body(), "(unset)");
    host.Signal(SIGTERM);
    EXPECT_TRUE(fake.WaitFor("STOPPING=1"));
    EXPECT_EQ(host.Wait(), 0) << host.ErrorOutput();
  }
}

TEST(NotifyTest, WatchdogIsFedOnlyWhileEveryLaneTurns) {
  std::string name = "@kobsrv-watchdog-" + std::to_string(getpid());
  CFakeNotifySocket fake(name);
  ASSERT_TRUE(fake.Bound());
  std::string record = CHostProcess::TempPath("record");
  CHostProcess host;
  std::string error;
  // A watchdog of 200 ms: fed every 100 ms. One lane, so two calls hold its thread and its one helper.
  ASSERT_TRUE(host.Start(
      {{"--threads", "1"}, {{"NOTIFY_SOCKET", name}, {"WATCHDOG_USEC", "200000"}, {"KOBSRV_PROBE_RECORD", record}}},
      error))
      << error;
  EXPECT_NE(fake.Receive(std::chrono::milliseconds(10'000)).find("READY=1"), std::string::npos);
  EXPECT_GE(Count(fake.During(std::chrono::milliseconds(1000)), "WATCHDOG=1"), 3);

  std::vector<std::thread> held;
  for (int i = 0; i < 2; ++i)
    held.emplace_back([&] { Fetch(host.Port(), CHttpClient::Request("GET", "/KOBSrv.dll?sleep=2000")); });
  ASSERT_TRUE(WaitForLines(record, "begin", 2));
  // A round may still have seen the lane turn just before the second call took its last thread.
  fake.During(std::chrono::milliseconds(300));
  auto stalled = fake.During(std::chrono::milliseconds(1000));
  EXPECT_EQ(Count(stalled, "WATCHDOG=1"), 0);
  for (auto& t : held) t.join();
  EXPECT_TRUE(fake.WaitFor("WATCHDOG=1", std::chrono::milliseconds(2000)));
  EXPECT_EQ(host.Stop(), 0) << host.ErrorOutput();
  std::remove(record.c_str());
}

}  // namespace
