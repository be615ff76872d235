// Exchange request bodies of any shape through ReceiveData, answered by a
// hostile in-process plug-in (plugins/HostilePlugin.h) whose replies have any
// size field, any room, wrong versions, or are no pool blocks at all. Every
// response must be exactly what the reply allowed: the reply's `size` bytes
// when it is a pool block in use that holds them, else nothing (relay) or the
// 20-byte failure reply (open). After each input every transceiver is closed
// and released and the pool has as many blocks in use as before.
//   bytes 0-1: script length; the plug-in's script; then requests, each an
//   op byte and its operands (see Requests below)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Server/ExchangeMessage.h"
#include "Server/KOBSrv/ItemServer.h"
#include "fuzz/plugins/HostilePlugin.h"
#include "platform/Environment.h"
#include "platform/Library.h"
#include "service/BlockPoolMalloc.h"
#include "service/KOBSrvExtension.h"
#include "tests/fixtures/TestHost.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "ExchangeFuzzer: %s\n", what);
  std::abort();
}

// The handle table's cap, low enough for an input to reach it.
constexpr char kMaxTransceivers[] = "3";

struct Plugin {
  CLibrary library;
  PFN_SET_HOSTILE_SCRIPT setScript;
  PFN_HOSTILE_RECORD recordOf;
  PFN_HOSTILE_RESET reset;

  explicit Plugin(const std::string& path) : library(path.c_str()) {
    if (!library) Fail("plug-in not found beside the fuzz target");
    setScript = ProcAs<PFN_SET_HOSTILE_SCRIPT>(library.Proc("SetHostileScript"));
    recordOf = ProcAs<PFN_HOSTILE_RECORD>(library.Proc("HostileRecordOf"));
    reset = ProcAs<PFN_HOSTILE_RESET>(library.Proc("HostileReset"));
    if (!setScript || !recordOf || !reset) Fail("plug-in entry missing");
  }
};

struct World {
  World() {
    SetEnvironmentVariableA("KOBSRV_MAX_TRANSCEIVERS", kMaxTransceivers);
    // Inputs name unknown handles by the thousand from one address: the guard
    // that would refuse it for a while is lifted.
    SetEnvironmentVariableA("KOBSRV_CONNECTION_MISSES", "4294967295");
    SetEnvironmentVariableA("KOBSRV_CLIENT_MISSES", "4294967295");
    // No registry file: the error log stays off.
    SetEnvironmentVariableA("KOBSRV_REGISTRY", "/nonexistent/kobsrv-fuzz.reg");
    std::string directory;
    if (CItemServer::GetModuleDirectory(&directory) != S_OK) Fail("no program directory");
    plugins.reserve(2);
    plugins.emplace_back(directory + "/" + kNativeFileName);
    plugins.emplace_back(directory + "/" + kFirstChanceFileName);
    extension = new CKOBSrvExtension();
  }
  std::vector<Plugin> plugins;
  CKOBSrvExtension* extension;  // lives to the end of the process, as in the module
};

World& TheWorld() {
  static World* world = new World();
  return *world;
}

std::size_t BlocksInUse() { return sharedPool->Snapshot().inUseList.size(); }

// The body as the request driver hands it to the command: trailing spaces,
// CR and LF become NUL (never the first byte), and a NUL follows.
std::string AsReceived(std::string body) {
  for (std::size_t i = body.size(); i > 1; --i) {
    char& c = body[i - 1];
    if (c != ' ' && c != '\n' && c != '\r') break;
    c = '\0';
  }
  return body;
}

std::string Post(const std::string& body) {
  auto host = CTestHost::Post("ReceiveData", body);
  TheWorld().extension->HttpExtensionProc(host.ecb());
  // The driver writes "\r\n" and the body, or nothing for an empty body.
  const std::string written = host.Written();
  if (written.empty()) return written;
  if (written.compare(0, 2, "\r\n") != 0) Fail("no header end before the body");
  return written.substr(2);
}

// Which plug-in served the request, by its call count; null for none.
const HostileRecord* Served(const std::vector<long>& before) {
  const HostileRecord* served = nullptr;
  for (std::size_t i = 0; i < before.size(); ++i) {
    const HostileRecord* record = TheWorld().plugins[i].recordOf();
    if (record->transceiveCalls == before[i]) continue;
    if (served != nullptr || record->transceiveCalls != before[i] + 1) Fail("more than one call per request");
    served = record;
  }
  return served;
}

bool Holds(const HostileRecord& r, std::uint32_t minimum) {
  return r.reply != nullptr && r.fromPool && r.sizeField >= minimum && r.sizeField <= r.room;
}

// The leading bytes of a reply that the plug-in wrote, as they must reach the client.
void CheckContent(const std::string& response, const HostileRecord& r, bool open) {
  static const std::vector<std::uint8_t> pattern = HostilePattern();
  const std::size_t known = response.size() < r.filled ? response.size() : r.filled;
  if (known > kReplyHeaderSize && std::memcmp(response.data() + kReplyHeaderSize, pattern.data() + kReplyHeaderSize,
                                              known - kReplyHeaderSize) != 0) {
    Fail("reply bytes changed");
  }
  if (ReadField32(response.data(), kReplySizeOffset) != r.sizeField) Fail("reply size field changed");
  if (open && ReadField32(response.data(), kReplyVersionOffset) != r.version) Fail("open reply version changed");
}

class CExchange {
 public:
  explicit CExchange(const std::vector<long>& calls) : calls_(calls) {}

  void Send(const std::string& body) {
    const std::string seen = AsReceived(body);
    std::vector<long> before = calls_;
    const std::string response = Post(body);
    for (std::size_t i = 0; i < calls_.size(); ++i) calls_[i] = TheWorld().plugins[i].recordOf()->transceiveCalls;
    const HostileRecord* served = Served(before);

    // A body whose first byte is NUL carries no parameter text: the driver
    // refuses it before the command runs (no page without the module's strings).
    if (seen[0] == '\0') return Expect(response.empty() && !served, "body without parameter text served");
    if (seen.size() < kRequestKindOffset + kExchangeFieldSize)
      return Expect(response.empty() && !served, "short body answered");
    const std::uint32_t kind = ReadField32(seen.data(), kRequestKindOffset);
    if (kind == EXCHANGE_OPEN) return CheckOpen(seen, response, served);
    if (seen.size() < kRequestHandleOffset + kExchangeFieldSize)
      return Expect(response.empty() && !served, "short body answered");
    const TransceiverHandle handle = ReadField32(seen.data(), kRequestHandleOffset);
    const bool known = open_.count(handle) != 0;
    if (kind == EXCHANGE_CLOSE) {
      open_.erase(handle);
      return Expect(response.empty() && !served, "close answered or relayed");
    }
    // A relayed message carries the whole request header: a transceiver reads all of it.
    if (seen.size() < kRequestItemNameOffset) return Expect(response.empty() && !served, "short message relayed");
    if (!known) return Expect(response.empty() && !served, "unknown handle relayed");
    // A transceiver reads the whole request header: a shorter body reaches none.
    if (seen.size() < sizeof(ExchangeRequest)) return Expect(response.empty() && !served, "short body relayed");
    if (served == nullptr) Fail("known handle not relayed");
    if (!Holds(*served, kExchangeFieldSize))
      return Expect(response.empty(), "reply that is no whole pool block was sent");
    if (response.size() != served->sizeField) Fail("relay reply not exactly its size");
    CheckContent(response, *served, false);
  }

  void CloseAll() {
    const std::set<TransceiverHandle> left = open_;
    for (TransceiverHandle handle : left) {
      std::string body(kRequestItemNameOffset, '\0');
      body[0] = 'F';
      WriteField32(body.data(), kRequestKindOffset, EXCHANGE_CLOSE);
      WriteField32(body.data(), kRequestHandleOffset, handle);
      Send(body);
    }
  }

  const std::set<TransceiverHandle>& open() const { return open_; }

 private:
  static void Expect(bool holds, const char* what) {
    if (!holds) Fail(what);
  }

  void CheckOpen(const std::string& seen, const std::string& response, const HostileRecord* served) {
    if (response.size() < kReplyHeaderSize) Fail("open without a reply header");
    const std::int32_t result = static_cast<std::int32_t>(ReadField32(response.data(), kReplyResultOffset));
    const TransceiverHandle handle = ReadField32(response.data(), kReplyHandleOffset);
    const bool good = served != nullptr && Holds(*served, kReplyHeaderSize) && served->version == kHostileVersion;
    if (!good) {
      // The failure reply: 20 bytes, a failure result and no handle.
      if (response.size() != kReplyHeaderSize || result >= 0 || handle != 0) Fail("bad open was not refused");
      if (ReadField32(response.data(), kReplySizeOffset) != kReplyHeaderSize) Fail("failure reply size");
      if (seen.size() < kRequestItemNameOffset && served != nullptr) Fail("open without a name reached a plug-in");
      return;
    }
    if (handle == 0 || open_.count(handle) != 0) Fail("open reply without a new handle");
    if (response.size() != served->sizeField) Fail("open reply not exactly its size");
    CheckContent(response, *served, true);
    open_.insert(handle);
    if (open_.size() > TheWorld().extension->openTransceivers()) Fail("handle table lost a transceiver");
  }

  std::vector<long> calls_;
  std::set<TransceiverHandle> open_;
};

std::string Header(std::uint32_t kind, TransceiverHandle handle) {
  std::string body(kRequestItemNameOffset, '\0');
  body[0] = 'F';
  WriteField32(body.data(), kRequestKindOffset, kind);
  WriteField32(body.data(), kRequestHandleOffset, handle);
  return body;
}

class CReader {
 public:
  CReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string Bytes(std::size_t n) {
    if (n > size_ - at_) n = size_ - at_;
    std::string out(reinterpret_cast<const char*>(data_) + at_, n);
    at_ += n;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

// Requests: op % 4 = 0 open (name length, name), 1 relay (open handle index,
// kind, text length, text), 2 close (open handle index), 3 any body (length,
// bytes). At most 32 requests per input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  World& world = TheWorld();
  CReader in(data, size);
  const std::size_t scriptLength = in.Byte() | (in.Byte() << 8);
  const std::string script = in.Bytes(scriptLength);
  std::vector<long> calls;
  for (Plugin& plugin : world.plugins) {
    plugin.setScript(reinterpret_cast<const std::uint8_t*>(script.data()), script.size());
    calls.push_back(plugin.recordOf()->transceiveCalls);
  }
  const std::size_t blocksBefore = BlocksInUse();
  const std::size_t openBefore = world.extension->openTransceivers();

  CExchange exchange(calls);
  for (int request = 0; request < 32 && in.more(); ++request) {
    const std::uint8_t op = in.Byte() % 4;
    const std::vector<TransceiverHandle> open(exchange.open().begin(), exchange.open().end());
    const TransceiverHandle some = open.empty() ? 0x1234 : open[in.Byte() % open.size()];
    switch (op) {
      case 0:
        exchange.Send(Header(EXCHANGE_OPEN, 0) + in.Bytes(in.Byte()));
        break;
      case 1: {
        std::uint32_t kind = in.Byte();
        if (kind == EXCHANGE_OPEN || kind == EXCHANGE_CLOSE) kind += 0x10;
        exchange.Send(Header(kind, some) + in.Bytes(in.Byte()));
        break;
      }
      case 2:
        exchange.Send(Header(EXCHANGE_CLOSE, some));
        break;
      default: {
        std::string body = in.Bytes(in.Byte());
        // A handle of this input where the body has room for one.
        if (body.size() >= kRequestHandleOffset + kExchangeFieldSize && (body[0] & 1))
          WriteField32(body.data(), kRequestHandleOffset, some);
        if (!body.empty()) exchange.Send(body);
        break;
      }
    }
  }
  exchange.CloseAll();

  long live = 0;
  for (Plugin& plugin : world.plugins) live += plugin.recordOf()->transceiversLive;
  if (live != 0) Fail("transceivers left unreleased");
  if (world.extension->openTransceivers() != openBefore) Fail("handle table not empty after closing all");
  for (Plugin& plugin : world.plugins) plugin.reset();
  if (BlocksInUse() != blocksBefore) Fail("pool blocks leaked");
  return 0;
}
