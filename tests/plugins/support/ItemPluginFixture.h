// Drives the built plug-in libraries the way the module does: loads them,
// asks for transceivers with a registry and an allocator, and hands each
// request over as the request driver leaves it (trimmed, NUL after the body).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "Server/ItemPlugin.h"
#include "Server/ItemRegistry.h"
#include "platform/Library.h"
#include "protocol/ReplyMessage.h"
#include "tests/plugins/support/CountingMalloc.h"
#include "tests/plugins/support/MapInvariants.h"

// The buffer the request driver hands on for a POST body: the body's bytes,
// trailing 0x20/0x0D/0x0A after the first byte turned into NUL, one NUL after.
std::string DriverBuffer(std::string_view body);

// A fresh folder under the temporary directory, removed with what it holds.
class CScratchFolder {
 public:
  CScratchFolder();
  ~CScratchFolder();
  CScratchFolder(const CScratchFolder&) = delete;
  CScratchFolder& operator=(const CScratchFolder&) = delete;

  const std::string& Path() const { return path_; }
  void WriteFile(const std::string& name, std::string_view bytes) const;
  void MakeFolder(const std::string& name) const;
  void MakeLink(const std::string& name, const std::string& target) const;

 private:
  std::string path_;
};

struct TransceiverRelease {
  void operator()(IItemTransceiver* transceiver) const { transceiver->Release(); }
};
using TransceiverPtr = std::unique_ptr<IItemTransceiver, TransceiverRelease>;

struct ExchangeOutcome {
  HRESULT result = S_OK;
  bool replied = false;
  std::string reply;   // exactly `size` bytes of the reply
  ParsedReply parsed;  // points into `reply`
};

class ItemPluginFixture : public testing::Test {
 protected:
  // Plug-ins served by the fixture.
  enum Plugin { kNative, kFirstChance };

  void SetUp() override;
  void TearDown() override;

  // A transceiver of `plugin`, as the item server gets it.
  TransceiverPtr NewTransceiver(Plugin plugin);
  // Sends `body` to `transceiver` as the module relays it.
  ExchangeOutcome Exchange(IItemTransceiver* transceiver, std::string_view body);
  // An open as the module makes it: the plug-in the item server would pick,
  // then the open request. The transceiver stays only when the open replied.
  ExchangeOutcome Open(const std::string& name, TransceiverPtr* transceiver);
  // Every byte of the open item, read in replies of at most `chunk` bytes.
  std::string ReadAll(IItemTransceiver* transceiver, std::uint64_t size, std::uint32_t chunk = kMaxReadLength);

  std::unique_ptr<CLibrary> native_;
  std::unique_ptr<CLibrary> firstChance_;
  PFN_CAN_OPEN_FILE canOpenFile_ = nullptr;
  PFN_GET_SERVER_ITEM_VERSION nativeVersion_ = nullptr;
  PFN_GET_SERVER_ITEM_VERSION firstChanceVersion_ = nullptr;
  PFN_GET_SERVER_ITEM_TRANSCEIVER nativeTransceiver_ = nullptr;
  PFN_GET_SERVER_ITEM_TRANSCEIVER firstChanceTransceiver_ = nullptr;
  // Declared after the libraries: the registry's objects are released first.
  CItemRegistry registry_;
  CCountingMalloc allocator_;
  CScratchFolder root_;
};

std::string ReadRequestPayload(std::uint64_t offset, std::uint32_t length);
