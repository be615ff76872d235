#include "tests/plugins/support/ItemPluginFixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/Environment.h"
#include "plugins/KobSrvItem/KobSrvItem.h"
#include "plugins/ZorvelSrvItem/ZorvelSrvItem.h"
#include "protocol/RequestFrame.h"

std::string DriverBuffer(std::string_view body) {
  std::string buffer(body);
  // Trimmed bytes are overwritten, not removed: a body of abc, CR, LF becomes abc and two NULs,
  // and the final NUL makes six bytes. Stopping at i > 1 spares the first byte, so a body of one
  // space keeps it.
  for (std::size_t i = buffer.size(); i > 1; --i) {
    char& c = buffer[i - 1];
    if (c != ' ' && c != '\r' && c != '\n') break;
    c = '\0';
  }
  buffer.push_back('\0');
  return buffer;
}

CScratchFolder::CScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kobsrv-items-XXXXXX").string();
  // mkdtemp creates the folder and writes its real name over the X characters, so pattern holds
  // the path only after this call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

CScratchFolder::~CScratchFolder() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  // Links are removed themselves, and their targets stay.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void CScratchFolder::WriteFile(const std::string& name, std::string_view bytes) const {
  std::ofstream out(path_ + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + name);
}

void CScratchFolder::MakeFolder(const std::string& name) const {
  std::filesystem::create_directories(path_ + "/" + name);
}

void CScratchFolder::MakeLink(const std::string& name, const std::string& target) const {
  std::filesystem::create_symlink(target, path_ + "/" + name);
}

void ItemPluginFixture::SetUp() {
  ASSERT_TRUE(SetEnvironmentVariableA("KOBSRV_ITEM_ROOT", root_.Path().c_str()));
  const char* bin = std::getenv("KOBSRV_BIN_DIR");
  ASSERT_NE(bin, nullptr) << "KOBSRV_BIN_DIR names the folder of the built plug-ins";
  native_ = std::make_unique<CLibrary>((std::string(bin) + "/KobSrvItem.dll").c_str());
  ASSERT_TRUE(*native_) << GetLibraryError();
  firstChance_ = std::make_unique<CLibrary>((std::string(bin) + "/ZorvelSrvItem.dll").c_str());
  ASSERT_TRUE(*firstChance_) << GetLibraryError();
  // These pointers lead into the loaded libraries and are good only while native_ and firstChance_
  // hold them.
  canOpenFile_ = ProcAs<PFN_CAN_OPEN_FILE>(firstChance_->Proc(kCanOpenFileEntry));
  firstChanceVersion_ = ProcAs<PFN_GET_SERVER_ITEM_VERSION>(firstChance_->Proc(kGetServerItemVersionEntry));
  firstChanceTransceiver_ = ProcAs<PFN_GET_SERVER_ITEM_TRANSCEIVER>(firstChance_->Proc(kGetServerItemTransceiverEntry));
  nativeVersion_ = ProcAs<PFN_GET_SERVER_ITEM_VERSION>(native_->Proc(kGetServerItemVersionEntry));
  nativeTransceiver_ = ProcAs<PFN_GET_SERVER_ITEM_TRANSCEIVER>(native_->Proc(kGetServerItemTransceiverEntry));
  ASSERT_NE(canOpenFile_, nullptr);
  ASSERT_NE(firstChanceVersion_, nullptr);
  ASSERT_NE(firstChanceTransceiver_, nullptr);
  ASSERT_NE(nativeVersion_, nullptr);
  ASSERT_NE(nativeTransceiver_, nullptr);
  // The native plug-in exports no CanOpenFile: it serves what is left.
  EXPECT_EQ(native_->Proc(kCanOpenFileEntry), nullptr);
}

void ItemPluginFixture::TearDown() { EXPECT_EQ(allocator_.BlocksInUse(), 0u) << "a reply was not freed"; }

TransceiverPtr ItemPluginFixture::NewTransceiver(Plugin plugin) {
  PFN_GET_SERVER_ITEM_TRANSCEIVER get = plugin == kNative ? nativeTransceiver_ : firstChanceTransceiver_;
  IItemTransceiver* transceiver = nullptr;
  const HRESULT result = get(0, &registry_, &transceiver);
  // A fatal assertion cannot be used in a function that returns a value, so a failure is recorded
  // here and the caller gets an empty pointer.
  EXPECT_GE(result, 0) << std::hex << result;
  return TransceiverPtr(Succeeded(result) ? transceiver : nullptr);
}

ExchangeOutcome ItemPluginFixture::Exchange(IItemTransceiver* transceiver, std::string_view body) {
  ExchangeOutcome outcome;
  std::string buffer = DriverBuffer(body);
  ExchangeReply* reply = nullptr;
  outcome.result = transceiver->Transceive(reinterpret_cast<ExchangeRequest*>(buffer.data()), &reply, &allocator_);
  // Without a reply the HRESULT is the whole answer, and parsed keeps its defaults.
  if (reply == nullptr) return outcome;
  outcome.replied = true;
  const std::uint32_t size = reply->size;
  EXPECT_GE(size, kReplyHeaderSize);
  EXPECT_LE(size, allocator_.GetSize(reply)) << "the reply's size runs past its block";
  outcome.reply.assign(reinterpret_cast<const char*>(reply), size);
  // The size and bytes were copied out above, since the block is gone after this call. Parsing
  // then works on the copy.
  allocator_.Free(reply);
  EXPECT_GE(ParseReply(outcome.reply, &outcome.parsed), 0);
  return outcome;
}

ExchangeOutcome ItemPluginFixture::Open(const std::string& name, TransceiverPtr* transceiver) {
  const std::string body = BuildRequest(ITEM_KIND_OPEN, 0, name);
  const std::string buffer = DriverBuffer(body);
  // The item server asks the first-chance plug-in with the name at offset 20.
  const bool firstChance = canOpenFile_(buffer.data() + kRequestItemNameOffset) == 1;
  TransceiverPtr made = NewTransceiver(firstChance ? kFirstChance : kNative);
  if (!made) {
    ExchangeOutcome failed;
    // The default result is S_OK, which would make this failure look like success.
    failed.result = E_FAIL;
    return failed;
  }
  ExchangeOutcome outcome = Exchange(made.get(), body);
  if (outcome.replied) {
    // The version shows that the reply came from the plug-in that was picked.
    EXPECT_EQ(outcome.parsed.version, firstChance ? kZorvelSrvItemVersion : kKobSrvItemVersion);
    *transceiver = std::move(made);
  }
  return outcome;
}

std::string ItemPluginFixture::ReadAll(IItemTransceiver* transceiver, std::uint64_t size, std::uint32_t chunk) {
  std::string data;
  while (data.size() < size) {
    const ExchangeOutcome read =
        Exchange(transceiver, BuildRequest(ITEM_KIND_READ, 7, ReadRequestPayload(data.size(), chunk)));
    if (!read.replied || Failed(read.parsed.result) || read.parsed.payload.empty()) {
      ADD_FAILURE() << "read stopped at " << data.size() << " of " << size;
      break;
    }
    data.append(read.parsed.payload);
  }
  return data;
}

std::string ReadRequestPayload(std::uint64_t offset, std::uint32_t length) {
  std::string payload(kReadPayloadSize, '\0');
  WriteField64(payload.data(), kReadOffsetOffset, offset);
  WriteField32(payload.data(), kReadLengthOffset, length);
  return payload;
}
