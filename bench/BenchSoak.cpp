// kob-bench-soak: many clients at once for a set time, then whether anything
// failed or stayed behind.
//
//   kob-bench-soak host URL PID SECONDS CLIENTS
//     drives a running kobsrv-host (process PID) serving a folder made by
//     bench/soak: CLIENTS threads, each with its own connection, open, stat,
//     echo, read and close items, and leave kAbandonedPerClient handles open
//     for good at the start; a fault thread meanwhile sends the host broken
//     requests and drops connections at every stage. Prints the requests,
//     failures, faults and the host's resident size after the warm-up and at
//     the end.
//   kob-bench-soak pool SECONDS CLIENTS
//     the same mix through the extension in this process (the plug-ins beside
//     this program, the items in KOBSRV_ITEM_ROOT), then the block pool's blocks
//     in use and the open transceivers against the start.
// Exits with status 1 when a request that should succeed failed, the resident
// size grew by more than 1 MiB, blocks in use did not come back, or the open
// transceivers are not the abandoned ones.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/Exchanger.h"
#include "client/ClientResult.h"
#include "client/ExchangeClient.h"
#include "client/ServerUrl.h"
#include "platform/SystemMemory.h"
#include "service/BlockPoolMalloc.h"
#include "service/KOBSrvExtension.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kAbandonedPerClient = 2;
constexpr long kFlatBytes = 1 << 20;
// Bounds on a run whatever its time: steps per client, clients, seconds.
constexpr long kMaxStepsPerClient = 50'000'000;
constexpr long kMaxClients = 256;
constexpr long kMaxSeconds = 3600;
constexpr int kMaxFailuresShown = 20;

// The folder bench/soak makes: big.bin of kBigSize bytes, small.txt, a folder.
constexpr char kBigItem[] = "big.bin";
constexpr char kSmallItem[] = "small.txt";
constexpr char kFolderItem[] = "dir/";
constexpr char kMissingItem[] = "no-such-item.txt";
constexpr std::uint64_t kBigSize = 2 << 20;

struct Tally {
  std::atomic<long> requests{0};
  std::atomic<long> refusals{0};  // requests that must fail and did
  std::atomic<long> failures{0};
  std::mutex lock;
  std::vector<std::string> shown;

  void Fail(const std::string& what) {
    if (++failures <= kMaxFailuresShown) {
      std::lock_guard<std::mutex> guard(lock);
      shown.push_back(what);
    }
  }
};

// A read of the big item: S_OK when `length` bytes (or up to its end) came back.
HRESULT ReadBig(IExchanger& exchanger, TransceiverHandle big, std::uint64_t offset, std::uint32_t length) {
  std::uint64_t got = 0;
  const HRESULT hr = exchanger.Read(big, offset, length, &got);
  if (Failed(hr)) return hr;
  const std::uint64_t expected = std::min<std::uint64_t>(length, kBigSize - std::min(offset, kBigSize));
  return got == expected ? S_OK : E_FAIL;
}

// One client's work until `deadline`: a cycle of opens of a small item, a
// folder and the big one, stats, echoes of changing sizes, reads that walk the
// big item, closes; an open of a missing item and a stat on a closed handle
// must fail. Every request is counted.
void RunClient(IExchanger& exchanger, long client, Clock::time_point deadline, Tally& tally) {
  auto check = [&](HRESULT hr, const char* what) {
    ++tally.requests;
    if (Failed(hr)) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
      tally.Fail("client " + std::to_string(client) + ": " + what + " " + code + " " + exchanger.LastError());
      return false;
    }
    return true;
  };
  TransceiverHandle big = 0;
  if (!check(exchanger.Open(kBigItem, &big), "open big")) return;
  std::uint64_t offset = static_cast<std::uint64_t>(client) * 4096 % kBigSize;
  for (long step = 0; step < kMaxStepsPerClient && Clock::now() < deadline; ++step) {
    const std::uint32_t length = step % 3 == 0 ? kMaxReadLength : static_cast<std::uint32_t>(1 + step * 97 % 8192);
    check(ReadBig(exchanger, big, offset, length), "read");
    offset = (offset + length) % kBigSize;
    check(exchanger.Echo(big, std::string(static_cast<std::size_t>(step % 4000), 'e')), "echo");
    if (step % 4 == 0) {
      TransceiverHandle handle = 0;
      const char* name = step % 8 == 0 ? kSmallItem : kFolderItem;
      if (check(exchanger.Open(name, &handle), "open")) {
        check(exchanger.Stat(handle), "stat");
        check(exchanger.Close(handle), "close");
        ++tally.requests;
        if (Succeeded(exchanger.Stat(handle)))
          tally.Fail("client " + std::to_string(client) + ": closed handle answers");
      }
    }
    if (step % 64 == 0) {
      TransceiverHandle handle = 0;
      ++tally.requests;
      if (Failed(exchanger.Open(kMissingItem, &handle))) {
        ++tally.refusals;
      } else {
        tally.Fail("client " + std::to_string(client) + ": a missing item opened");
        exchanger.Close(handle);
      }
    }
  }
  check(exchanger.Close(big), "close big");
}

// Opens kAbandonedPerClient handles on each exchanger and keeps them.
bool Abandon(std::vector<std::unique_ptr<IExchanger>>& exchangers, std::vector<TransceiverHandle>* handles) {
  for (auto& exchanger : exchangers) {
    for (long i = 0; i < kAbandonedPerClient; ++i) {
      TransceiverHandle handle = 0;
      if (Failed(exchanger->Open(i % 2 ? kSmallItem : kFolderItem, &handle))) return false;
      handles->push_back(handle);
    }
  }
  return true;
}

void RunClients(std::vector<std::unique_ptr<IExchanger>>& exchangers, Clock::duration length, Tally& tally) {
  const Clock::time_point deadline = Clock::now() + length;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < exchangers.size(); ++i) {
    threads.emplace_back([&, i] { RunClient(*exchangers[i], static_cast<long>(i), deadline, tally); });
  }
  for (auto& t : threads) t.join();
}

// --- faults against the host, on connections of their own ---

int ConnectTo(unsigned short port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// Reads up to `limit` bytes or until the host closes or goes quiet.
void ReadSome(int fd, std::size_t limit) {
  char buffer[4096];
  for (std::size_t got = 0; got < limit;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    got += static_cast<std::size_t>(n);
  }
}

std::string Post(const std::string& path, const std::string& body, const std::string& extra = "") {
  return "POST " + path + "?ReceiveData HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One broken client, chosen by `kind`: each leaves or spoils its connection at
// another stage. Opens a handle now and then and drops the connection before
// reading the answer to its close, so nothing of it stays open.
void InjectFault(unsigned short port, const std::string& path, long kind) {
  const int fd = ConnectTo(port);
  if (fd < 0) return;
  const std::string open = Post(path, BuildOpenRequest(kBigItem));
  switch (kind % 6) {
    case 0:  // leaves in the middle of the request line
      SendAll(fd, "POST " + path + "?Rece");
      break;
    case 1:  // leaves in the middle of the header
      SendAll(fd, open.substr(0, open.find("\r\n\r\n") / 2));
      break;
    case 2:  // leaves in the middle of the body
      SendAll(fd, open.substr(0, open.size() - 5));
      break;
    case 3:  // pipelined garbage after an echo on a handle that names nothing
      SendAll(fd, Post(path, BuildEchoRequest(1, "x")) + "\x01\x02 GARBAGE \r\n\r\n" + std::string(300, '\xff'));
      ReadSome(fd, 1 << 16);
      break;
    case 4:  // a chunked body and an oversized header
      SendAll(fd, "POST " + path +
                      "?ReceiveData HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nKOBX0\r\n0\r\n\r\n");
      ReadSome(fd, 4096);
      SendAll(fd, "GET " + path + " HTTP/1.1\r\nX-Big: " + std::string(80000, 'h') + "\r\n\r\n");
      ReadSome(fd, 4096);
      break;
    default: {  // opens the big item, starts the largest read and leaves mid-response, then the handle is closed
      SendAll(fd, open);
      char head[4096];
      const ssize_t n = recv(fd, head, sizeof head, 0);
      const std::string reply = n > 0 ? std::string(head, static_cast<std::size_t>(n)) : std::string();
      const std::size_t start = reply.find("\r\n\r\n");
      if (start != std::string::npos && reply.size() >= start + 4 + kReplyHeaderSize) {
        const TransceiverHandle handle = ReadField32(reply.data() + start + 4, kReplyHandleOffset);
        SendAll(fd, Post(path, BuildReadRequest(handle, 0, kMaxReadLength)));
        ReadSome(fd, 1000);
        close(fd);
        const int again = ConnectTo(port);
        if (again >= 0) {
          SendAll(again, Post(path, BuildCloseRequest(handle)));
          ReadSome(again, 1);
          close(again);
        }
        return;
      }
      break;
    }
  }
  close(fd);
}

void PrintFailures(const Tally& tally) {
  for (const std::string& line : tally.shown) std::printf("  failed: %s\n", line.c_str());
  if (tally.failures > kMaxFailuresShown) std::printf("  ... and %ld more\n", tally.failures - kMaxFailuresShown);
}

int HostMode(const std::string& urlText, const std::string& pid, long seconds, long clients) {
  ServerUrl url;
  std::string error;
  if (!ParseServerUrl(urlText, &url, &error)) {
    std::cerr << "kob-bench-soak: " << error << "\n";
    return 2;
  }
  std::vector<std::unique_ptr<IExchanger>> exchangers;
  for (long i = 0; i < clients; ++i) {
    exchangers.push_back(std::make_unique<CHttpExchanger>(url, std::chrono::seconds(20)));
  }
  std::vector<TransceiverHandle> abandoned;
  if (!Abandon(exchangers, &abandoned)) {
    std::cerr << "kob-bench-soak: cannot open the soak items (" << exchangers[0]->LastError() << ")\n";
    return 1;
  }
  // Warm-up: the pool, the plug-ins and the host's threads reach their size.
  Tally warm;
  // Long enough for the allocator and the host to reach their working size.
  const auto warmUp = std::chrono::seconds(std::max(5L, seconds / 5));
  // Every kind of fault runs in the warm-up too, so that what a fault path
  // makes once (a spill file's buffers, a connection's first large reply) is
  // in the size the run starts from, and the run shows only what keeps growing.
  std::thread warmFaulter([&] {
    for (long kind = 0; kind < 12; ++kind)
      InjectFault(static_cast<unsigned short>(std::stoi(url.port)), url.path, kind);
  });
  RunClients(exchangers, warmUp, warm);
  warmFaulter.join();
  const long rssStart = ResidentBytes(pid);

  Tally tally;
  std::atomic<bool> running{true};
  std::atomic<long> faults{0};
  std::thread faulter([&] {
    for (long kind = 0; running && kind < kMaxStepsPerClient; ++kind) {
      InjectFault(static_cast<unsigned short>(std::stoi(url.port)), url.path, kind);
      ++faults;
    }
  });
  RunClients(exchangers, std::chrono::seconds(seconds), tally);
  running = false;
  faulter.join();
  const long rssEnd = ResidentBytes(pid);

  // The abandoned handles still answer; the connections were kept throughout.
  long abandonedOpen = 0;
  for (std::size_t i = 0; i < abandoned.size(); ++i) {
    if (Succeeded(exchangers[i / kAbandonedPerClient]->Stat(abandoned[i]))) ++abandonedOpen;
  }
  unsigned reconnects = 0;
  for (auto& exchanger : exchangers) reconnects += static_cast<CHttpExchanger&>(*exchanger).Connections() - 1;

  const long growth = rssEnd - rssStart;
  const bool flat = rssStart > 0 && growth <= kFlatBytes;
  const bool ok = warm.failures == 0 && tally.failures == 0 && flat &&
                  abandonedOpen == static_cast<long>(abandoned.size()) && reconnects == 0;
  std::printf("soak over HTTP: %ld clients for %ld s after a %ld s warm-up\n", clients, seconds,
              static_cast<long>(warmUp.count()));
  std::printf("requests: %ld (%ld in the warm-up), refused as they should be: %ld, failures: %ld\n",
              tally.requests.load(), warm.requests.load(), tally.refusals.load(),
              tally.failures.load() + warm.failures.load());
  PrintFailures(warm);
  PrintFailures(tally);
  std::printf("faults injected: %ld (broken connections and requests of six kinds)\n", faults.load());
  std::printf("host resident size: %ld KiB after the warm-up, %ld KiB at the end (%+ld KiB): %s\n", rssStart / 1024,
              rssEnd / 1024, growth / 1024, flat ? "flat" : "GROWS");
  std::printf("abandoned handles still open: %ld of %zu; clients that lost their connection: %u\n", abandonedOpen,
              abandoned.size(), reconnects);
  std::printf("%s\n", ok ? "soak: passed" : "soak: FAILED");
  return ok ? 0 : 1;
}

int PoolMode(long seconds, long clients) {
  CKOBSrvExtension extension;
  std::vector<std::unique_ptr<IExchanger>> exchangers;
  for (long i = 0; i < clients; ++i) exchangers.push_back(std::make_unique<CInProcessExchanger>(extension));
  std::vector<TransceiverHandle> abandoned;
  // The plug-ins load at the first open; their own blocks are not the run's.
  if (!Abandon(exchangers, &abandoned)) {
    std::cerr << "kob-bench-soak: cannot open the soak items (KOBSRV_ITEM_ROOT?)\n";
    return 1;
  }
  const std::size_t before = sharedPool->Snapshot().inUseList.size();
  const std::size_t openBefore = extension.openTransceivers();
  Tally tally;
  RunClients(exchangers, std::chrono::seconds(seconds), tally);
  const CBlockPoolMalloc::ListView after = sharedPool->Snapshot();
  const std::size_t openAfter = extension.openTransceivers();
  const bool back = after.inUseList.size() == before;
  const bool open = openBefore == abandoned.size() && openAfter == abandoned.size();
  std::printf("soak in process: %ld clients for %ld s\n", clients, seconds);
  std::printf("requests: %ld, refused as they should be: %ld, failures: %ld\n", tally.requests.load(),
              tally.refusals.load(), tally.failures.load());
  PrintFailures(tally);
  std::printf("pool blocks in use: %zu at the start, %zu at the end (%zu free blocks kept): %s\n", before,
              after.inUseList.size(), after.freeList.size(), back ? "back to the start" : "LEAKED");
  std::printf("open transceivers: %zu at the start, %zu at the end, %zu abandoned: %s\n", openBefore, openAfter,
              abandoned.size(), open ? "as expected" : "WRONG");
  for (std::size_t i = 0; i < abandoned.size(); ++i) exchangers[i / kAbandonedPerClient]->Close(abandoned[i]);
  const bool ok = tally.failures == 0 && back && open && extension.openTransceivers() == 0;
  std::printf("%s\n", ok ? "soak: passed" : "soak: FAILED");
  return ok ? 0 : 1;
}

bool ParseCount(const char* text, long low, long high, long* value) {
  char* end = nullptr;
  *value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && *value >= low && *value <= high;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  long seconds = 0;
  long clients = 0;
  if (mode == "host" && argc == 6 && ParseCount(argv[4], 1, kMaxSeconds, &seconds) &&
      ParseCount(argv[5], 1, kMaxClients, &clients)) {
    return HostMode(argv[2], argv[3], seconds, clients);
  }
  if (mode == "pool" && argc == 4 && ParseCount(argv[2], 1, kMaxSeconds, &seconds) &&
      ParseCount(argv[3], 1, kMaxClients, &clients)) {
    return PoolMode(seconds, clients);
  }
  std::cerr << "usage: kob-bench-soak host URL PID SECONDS CLIENTS\n"
               "       kob-bench-soak pool SECONDS CLIENTS\n"
               "  SECONDS 1 to "
            << kMaxSeconds << ", CLIENTS 1 to " << kMaxClients << "\n";
  return 2;
}
