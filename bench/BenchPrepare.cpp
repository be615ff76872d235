// kob-bench-prepare: opens the items that the load runs use, over HTTP, and
// writes the request bodies that wrk sends, one file each, into a folder.
//
//   kob-bench-prepare URL DIR ECHO_BYTES READ_ITEM OPEN_ITEM [ECHO_HANDLES]
//
// Files written (all framed by the client library, so the request driver
// neither refuses nor changes them):
//   echo.body       an echo of ECHO_BYTES payload bytes on an open handle
//   echo-N.body     the same echo on each of ECHO_HANDLES (default 1) handles
//                   of OPEN_ITEM, N = 0, 1, ...; echo.count holds N's count.
//                   echo-0.body is echo.body. One transceiver serves one
//                   exchange at a time, so a load that means to measure the
//                   host spreads its echoes over as many handles as it has
//                   connections.
//   read-N.body     reads of the largest allowed length over READ_ITEM, from
//                   offset 0 to its end, on each of ECHO_HANDLES handles of
//                   READ_ITEM in turn (for the same reason as the echoes),
//                   N = 0, 1, ...; read.count holds N's count
//   open.body       an open of OPEN_ITEM
//   close.body      a close with handle 0; the open+close script writes the
//                   handle of each open reply at kRequestHandleOffset
//   read.size       READ_ITEM's size in bytes
// The handles stay open: the host is stopped after the run.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "client/ClientResult.h"
#include "client/ExchangeClient.h"
#include "client/ServerUrl.h"

namespace {

// More connections than this is beyond what one wrk run drives here.
constexpr long kMaxEchoHandles = 65536;

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) std::cerr << "kob-bench-prepare: cannot write " << path << "\n";
  return static_cast<bool>(out);
}

int Fail(const char* what, HRESULT result, const CExchangeClient& client) {
  std::cerr << "kob-bench-prepare: " << what << ": " << DescribeResultCode(result) << " " << client.LastError() << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::cerr << "usage: kob-bench-prepare URL DIR ECHO_BYTES READ_ITEM OPEN_ITEM [ECHO_HANDLES]\n";
    return 2;
  }
  ServerUrl url;
  std::string error;
  if (!ParseServerUrl(argv[1], &url, &error)) {
    std::cerr << "kob-bench-prepare: " << error << "\n";
    return 2;
  }
  const std::string dir = argv[2];
  const long echoBytes = std::strtol(argv[3], nullptr, 10);
  if (echoBytes <= 0 || echoBytes > static_cast<long>(kMaxRequestPayload)) {
    std::cerr << "kob-bench-prepare: ECHO_BYTES must be 1 to " << kMaxRequestPayload << "\n";
    return 2;
  }
  char* end = nullptr;
  const long echoHandles = argc == 7 ? std::strtol(argv[6], &end, 10) : 1;
  if ((argc == 7 && (end == argv[6] || *end != '\0')) || echoHandles < 1 || echoHandles > kMaxEchoHandles) {
    std::cerr << "kob-bench-prepare: ECHO_HANDLES must be 1 to " << kMaxEchoHandles << "\n";
    return 2;
  }

  CExchangeClient client(url);
  // Letters only: nothing to escape, so the body is the header, the payload and the trailer.
  std::string payload;
  for (long i = 0; i < echoBytes; ++i) payload += static_cast<char>('a' + i % 26);
  std::string echoBody;
  for (long n = 0; n < echoHandles; ++n) {
    OpenedItem echoItem;
    if (HRESULT r = client.Open(argv[5], &echoItem); Failed(r)) return Fail("open for the echo", r, client);
    std::string echoed;
    if (HRESULT r = client.Echo(echoItem.handle, payload, &echoed); Failed(r) || echoed != payload) {
      return Fail("a trial echo", Failed(r) ? r : CLIENT_E_BAD_REPLY, client);
    }
    const std::string body = BuildEchoRequest(echoItem.handle, payload);
    if (!WriteFile(dir + "/echo-" + std::to_string(n) + ".body", body)) return 1;
    if (n == 0) echoBody = body;
  }

  OpenedItem readItem;
  std::uint64_t count = 0;
  for (long n = 0; n < echoHandles; ++n) {
    if (HRESULT r = client.Open(argv[4], &readItem); Failed(r)) return Fail("open for the reads", r, client);
    for (std::uint64_t offset = 0; offset < readItem.stat.size; offset += kMaxReadLength, ++count) {
      if (!WriteFile(dir + "/read-" + std::to_string(count) + ".body",
                     BuildReadRequest(readItem.handle, offset, kMaxReadLength))) {
        return 1;
      }
    }
    std::string data;
    if (HRESULT r = client.Read(readItem.handle, 0, kMaxReadLength, &data); Failed(r)) {
      return Fail("a trial read", r, client);
    }
  }

  const bool written = WriteFile(dir + "/echo.body", echoBody) &&
                       WriteFile(dir + "/echo.count", std::to_string(echoHandles) + "\n") &&
                       WriteFile(dir + "/open.body", BuildOpenRequest(argv[5])) &&
                       WriteFile(dir + "/close.body", BuildCloseRequest(0)) &&
                       WriteFile(dir + "/read.count", std::to_string(count) + "\n") &&
                       WriteFile(dir + "/read.size", std::to_string(readItem.stat.size) + "\n");
  return written ? 0 : 1;
}
