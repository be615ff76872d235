// kob-bench-memory: whether memory stays flat over many exchanges.
//
//   kob-bench-memory host URL PID READ_ITEM OPEN_ITEM   (READ_ITEM: at least 1 MiB)
//     drives a running kobsrv-host (process PID) over HTTP and prints its
//     resident size after 10,000 and after 1,000,000 exchanges;
//   kob-bench-memory pool READ_ITEM OPEN_ITEM
//     runs the same exchanges through the extension in this process (the
//     plug-ins beside this program, the items in KOBSRV_ITEM_ROOT) and prints
//     the block pool's blocks in use before and after.
//   kob-bench-memory partial PORT PID COUNT
//     opens COUNT connections to the host on 127.0.0.1:PORT that each send
//     the start of a header and then nothing, and prints what they add to its
//     resident size.
// The first two exit with status 1 when an exchange fails or the figure
// grows: the resident size by more than 1 MiB, the blocks in use at all.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/Exchanger.h"
#include "client/ExchangeClient.h"
#include "client/ServerUrl.h"
#include "platform/ProcessLimits.h"
#include "platform/SystemMemory.h"
#include "service/BlockPoolMalloc.h"
#include "service/KOBSrvExtension.h"

namespace {

constexpr long kThreads = 8;
constexpr long kFirstMark = 10000;
constexpr long kSecondMark = 1000000;
constexpr long kFlatBytes = 1 << 20;
constexpr std::size_t kEchoBytes = 44;

struct Items {
  std::string read;
  std::string open;
  std::uint64_t readSize = 1 << 20;
};

// An open that succeeded with a handle; any exchange that fails ends the run.
bool Opened(IExchanger& exchanger, const std::string& name, TransceiverHandle* handle) {
  return Succeeded(exchanger.Open(name, handle)) && *handle != 0;
}

bool Closed(IExchanger& exchanger, TransceiverHandle handle) { return Succeeded(exchanger.Close(handle)); }

// A read of up to kMaxReadLength that brought something back.
bool ReadSome(IExchanger& exchanger, TransceiverHandle handle, std::uint64_t offset) {
  std::uint64_t got = 0;
  return Succeeded(exchanger.Read(handle, offset, kMaxReadLength, &got)) && got > 0;
}

// `count` exchanges of one thread: mostly echoes, every 16th a read that walks
// the item, every 64th an open and a close (two exchanges).
bool RunExchanges(IExchanger& exchanger, const Items& items, TransceiverHandle readHandle, TransceiverHandle echoHandle,
                  long count, long* step) {
  const std::string payload(kEchoBytes, 'e');
  for (long done = 0; done < count; ++(*step)) {
    bool ok;
    if (*step % 64 == 63) {
      TransceiverHandle handle = 0;
      ok = Opened(exchanger, items.open, &handle) && Closed(exchanger, handle);
      done += 2;
    } else if (*step % 16 == 15) {
      ok = ReadSome(exchanger, readHandle, (*step / 16) * kMaxReadLength % items.readSize);
      ++done;
    } else {
      ok = Succeeded(exchanger.Echo(echoHandle, payload));
      ++done;
    }
    if (!ok) return false;
  }
  return true;
}

// Runs kThreads threads over their exchangers, calling `mark` at both marks
// with the exchanges done. False when any exchange failed.
bool RunMix(std::vector<std::unique_ptr<IExchanger>>& exchangers, const Items& items,
            const std::function<void(long)>& mark) {
  std::vector<TransceiverHandle> readHandles(exchangers.size()), echoHandles(exchangers.size());
  for (std::size_t i = 0; i < exchangers.size(); ++i) {
    if (!Opened(*exchangers[i], items.read, &readHandles[i]) || !Opened(*exchangers[i], items.open, &echoHandles[i])) {
      std::cerr << "kob-bench-memory: cannot open " << items.read << " and " << items.open << "\n";
      return false;
    }
  }
  std::vector<long> steps(exchangers.size(), 0);
  std::atomic<bool> failed{false};
  long done = 0;
  for (long target : {kFirstMark, kSecondMark}) {
    const long share = (target - done) / static_cast<long>(exchangers.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < exchangers.size(); ++i) {
      threads.emplace_back([&, i] {
        if (!RunExchanges(*exchangers[i], items, readHandles[i], echoHandles[i], share, &steps[i])) failed = true;
      });
    }
    for (auto& t : threads) t.join();
    if (failed) {
      std::cerr << "kob-bench-memory: an exchange failed\n";
      return false;
    }
    done = target;
    mark(done);
  }
  for (std::size_t i = 0; i < exchangers.size(); ++i) {
    if (!Closed(*exchangers[i], readHandles[i]) || !Closed(*exchangers[i], echoHandles[i])) return false;
  }
  return true;
}

int HostMode(const std::string& urlText, const std::string& pid, const Items& items) {
  ServerUrl url;
  std::string error;
  if (!ParseServerUrl(urlText, &url, &error)) {
    std::cerr << "kob-bench-memory: " << error << "\n";
    return 2;
  }
  std::vector<std::unique_ptr<IExchanger>> exchangers;
  for (long i = 0; i < kThreads; ++i) exchangers.push_back(std::make_unique<CHttpExchanger>(url));
  std::vector<long> resident;
  if (!RunMix(exchangers, items, [&](long) { resident.push_back(ResidentBytes(pid)); })) return 1;
  const long growth = resident[1] - resident[0];
  std::printf("host resident size: %ld KiB after %ld exchanges, %ld KiB after %ld (%+ld KiB): %s\n", resident[0] / 1024,
              kFirstMark, resident[1] / 1024, kSecondMark, growth / 1024,
              resident[0] > 0 && growth <= kFlatBytes ? "flat" : "GROWS");
  return resident[0] > 0 && growth <= kFlatBytes ? 0 : 1;
}

int PoolMode(const Items& items) {
  CKOBSrvExtension extension;
  std::vector<std::unique_ptr<IExchanger>> exchangers;
  for (long i = 0; i < kThreads; ++i) exchangers.push_back(std::make_unique<CInProcessExchanger>(extension));
  // The plug-ins load at the first open; their own blocks are not the run's.
  TransceiverHandle warm = 0;
  if (!Opened(*exchangers[0], items.open, &warm) || !Closed(*exchangers[0], warm)) {
    std::cerr << "kob-bench-memory: cannot open " << items.open << " (KOBSRV_ITEM_ROOT?)\n";
    return 1;
  }
  const std::size_t before = sharedPool->Snapshot().inUseList.size();
  if (!RunMix(exchangers, items, [](long) {})) return 1;
  const CBlockPoolMalloc::ListView after = sharedPool->Snapshot();
  std::printf("pool blocks in use: %zu before %ld exchanges, %zu after (%zu free blocks kept): %s\n", before,
              kSecondMark, after.inUseList.size(), after.freeList.size(),
              after.inUseList.size() == before ? "back to the start" : "LEAKED");
  return after.inUseList.size() == before ? 0 : 1;
}

int PartialMode(const std::string& port, const std::string& pid, long count) {
  RaiseDescriptorLimit();
  const std::string partial = "POST /KOBSrv.dll?ReceiveData HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: applica";
  const long before = ResidentBytes(pid);
  std::vector<int> fds;
  for (long i = 0; i < count; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        send(fd, partial.data(), partial.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(partial.size())) {
      std::cerr << "kob-bench-memory: connection " << i << " failed\n";
      return 1;
    }
    fds.push_back(fd);
  }
  // Time for the host to accept and read them all.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long after = ResidentBytes(pid);
  for (int fd : fds) close(fd);
  std::printf("host resident size: %ld KiB before %ld partial headers, %ld KiB with them (%+ld KiB, %.1f KiB each)\n",
              before / 1024, count, after / 1024, (after - before) / 1024,
              static_cast<double>(after - before) / 1024.0 / static_cast<double>(count));
  return before > 0 && after > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "host" && argc == 6) return HostMode(argv[2], argv[3], Items{argv[4], argv[5]});
  if (mode == "pool" && argc == 4) return PoolMode(Items{argv[2], argv[3]});
  if (mode == "partial" && argc == 5) return PartialMode(argv[2], argv[3], std::atol(argv[4]));
  std::cerr << "usage: kob-bench-memory host URL PID READ_ITEM OPEN_ITEM\n"
               "       kob-bench-memory pool READ_ITEM OPEN_ITEM\n"
               "       kob-bench-memory partial PORT PID COUNT\n";
  return 2;
}
