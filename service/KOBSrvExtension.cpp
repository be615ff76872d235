#include "service/KOBSrvExtension.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "Server/ItemFootprint.h"
#include "Server/ItemPlugin.h"
#include "Server/KOBSrv/ItemServer.h"
#include "Server/KOBSrv/ServerStatistics.h"
#include "framework/CommandMap.h"
#include "framework/RequestContext.h"
#include "framework/ResponseStream.h"
#include "platform/CodePage.h"
#include "platform/Environment.h"
#include "platform/GuidText.h"
#include "platform/ModuleState.h"
#include "service/BlockPoolMalloc.h"
#include "service/PooledResponseStream.h"
#include "service/RequestOpener.h"

namespace {

constexpr int kDescriptionBufferSize = 256;
// A message must reach past the header fields that are read for its kind.
constexpr DWORD kKindEnd = kRequestKindOffset + 4;
constexpr DWORD kHandleEnd = kRequestHandleOffset + 4;
// A transceiver is handed the message as a whole request header, which it may
// read to its end: a shorter body is relayed to none.
constexpr DWORD kHeaderEnd = sizeof(ExchangeRequest);
// Every reply starts with its 32-bit size.
constexpr ULONG kSmallestReply = 4;
constexpr DWORD kStatusTooManyRequests = 429;
constexpr char kAppClsidSetting[] = "KOBSRV_APP_CLSID";

// Writes a reply as the whole response body and has its length named to the
// host, which can then send it in one piece however large it is.
void WriteReply(CRequestContext* ctx, const ExchangeReply* reply) {
  ctx->stream->Write(reply, reply->size);
  ctx->sendBodyLength = TRUE;
}

// A reply block from a transceiver, given back to the pool on every path
// unless the response takes it over.
class CPoolReply {
 public:
  CPoolReply(IMalloc* allocator, ExchangeReply* reply) : allocator_(allocator), reply_(reply) {}
  ~CPoolReply() {
    if (reply_ != nullptr) allocator_->Free(reply_);
  }
  CPoolReply(const CPoolReply&) = delete;
  CPoolReply& operator=(const CPoolReply&) = delete;

  // Writes the reply (checked whole) as the response body. When the
  // request's pooled stream can take the block, the block itself becomes the
  // body, so that a large read is never copied, and it leaves this owner;
  // else its bytes are copied into the stream.
  void WriteTo(CRequestContext* ctx) {
    auto* pooled = dynamic_cast<CPooledResponseStream*>(ctx->stream);
    if (pooled != nullptr && pooled->TakeBlock(reply_, reply_->size)) {
      reply_ = nullptr;
      ctx->sendBodyLength = TRUE;
      return;
    }
    WriteReply(ctx, reply_);
  }

 private:
  IMalloc* allocator_;
  ExchangeReply* reply_;
};

// True when the reply is a block in use of the pool and its `size` covers at
// least `minimum` bytes and stays within the block, so that writing `size`
// bytes never shows the client memory beyond it.
bool IsWholeReply(IMalloc* allocator, ExchangeReply* reply, ULONG minimum) {
  if (allocator->DidAlloc(reply) != 1) return false;
  const ULONG room = allocator->GetSize(reply);
  if (room < kSmallestReply) return false;
  return reply->size >= minimum && reply->size <= room;
}

// What a transceiver holds for its open item, when it tells.
std::uint64_t HeldBytesOf(IItemTransceiver* transceiver) {
  void* footprint = nullptr;
  if (transceiver->QueryInterface(IID_IItemFootprint, &footprint) != S_OK || footprint == nullptr) return 0;
  auto* held = static_cast<IItemFootprint*>(footprint);
  const std::uint64_t bytes = held->HeldBytes();
  held->Release();
  return bytes;
}

// Asks the host for something it may not offer; a host that refuses changes
// nothing for the module.
void AskHost(CRequestContext* ctx, DWORD request, DWORD value = 0) {
  EXTENSION_CONTROL_BLOCK* ecb = ctx->ecb;
  if (ecb->ServerSupportFunction == nullptr) return;
  ecb->ServerSupportFunction(ecb->ConnID, request, nullptr, &value, nullptr);
}

// The limits from the settings; the defaults, and the refusal in `error`,
// when a setting is refused.
TransceiverLimits ConfiguredLimits(std::string* error) {
  TransceiverLimits limits;
  if (!LoadTransceiverLimits(&limits, error) && error->empty()) *error = "a setting could not be read";
  return limits;
}

// The policy on guessed handles from the settings; the defaults, and the
// refusal in `error` unless an earlier one is there, when one is refused.
GuessPolicy ConfiguredPolicy(std::string* error) {
  GuessPolicy policy;
  std::string refused;
  if (!LoadGuessPolicy(&policy, &refused) && error->empty()) {
    *error = refused.empty() ? "a setting could not be read" : refused;
  }
  return policy;
}

// The settings read elsewhere that the module checks when it starts, since
// their readers come too late to refuse anything (the code page, the host
// application for the error log).
bool CheckOtherSettings(std::string* error) {
  if (!CheckCodePageSetting(error)) return false;
  std::string clsid;
  GUID ignored{};
  if (GetEnvironmentString(kAppClsidSetting, &clsid) && !clsid.empty() && !GuidFromText(clsid.c_str(), &ignored)) {
    *error = std::string(kAppClsidSetting) + "='" + clsid + "' is refused: a CLSID in braces is wanted";
    return false;
  }
  return true;
}

}  // namespace

KOB_BEGIN_COMMAND_MAP(CKOBSrvExtension)
  KOB_COMMAND("ReceiveData", ReceiveData, ARG_RAW)
  KOB_COMMAND("Default", Default, ARG_NONE)
  KOB_DEFAULT_COMMAND("Default", Default)
KOB_END_COMMAND_MAP(CKOBSrvExtension, CCommandServer)

CKOBSrvExtension::CKOBSrvExtension()
    : CCommandServer('&'),
      allocator(nullptr),
      poolLock{},
      exchangeLock{},
      transceivers(ConfiguredLimits(&settingsError)),
      guesses(ConfiguredPolicy(&settingsError)) {
  InitializeCriticalSection(&poolLock);
  InitializeCriticalSection(&exchangeLock);
  EnsurePool();
}

CKOBSrvExtension::CKOBSrvExtension(const TransceiverLimits& limits, const GuessPolicy& guessing,
                                   CTransceiverTable::Now now)
    : CCommandServer('&'),
      allocator(nullptr),
      poolLock{},
      exchangeLock{},
      transceivers(limits, now),
      guesses(guessing, now) {
  InitializeCriticalSection(&poolLock);
  InitializeCriticalSection(&exchangeLock);
  EnsurePool();
}

CKOBSrvExtension::~CKOBSrvExtension() {
  if (poolReady.load(std::memory_order_acquire)) {
    allocator->Release();
    allocator = nullptr;
    ReleaseSharedPool();
  }
  DeleteCriticalSection(&exchangeLock);
  DeleteCriticalSection(&poolLock);
}

bool CKOBSrvExtension::EnsurePool() {
  if (poolReady.load(std::memory_order_acquire)) return true;
  CCriticalSectionGuard guard(&poolLock);
  if (poolReady.load(std::memory_order_relaxed)) return true;
  CBlockPoolMalloc* pool = AcquireSharedPool();
  if (pool == nullptr) return false;
  void* malloc = nullptr;
  if (pool->QueryInterface(IID_IMalloc, &malloc) != S_OK || malloc == nullptr) {
    ReleaseSharedPool();
    return false;
  }
  allocator = static_cast<IMalloc*>(malloc);
  poolReady.store(true, std::memory_order_release);
  return true;
}

BOOL CKOBSrvExtension::TerminateExtension(DWORD) {
  // The host unloads the module next, and the plug-ins with it.
  exchanges.WaitForNone();
  return TRUE;
}

CKOBSrvExtension::CExchangeCount::Scope::Scope(CExchangeCount* count) : count_(count) {
  count_->inFlight.fetch_add(1, std::memory_order_seq_cst);
}

CKOBSrvExtension::CExchangeCount::Scope::~Scope() {
  if (count_->inFlight.fetch_sub(1, std::memory_order_seq_cst) != 1) return;
  if (!count_->waiting.load(std::memory_order_seq_cst)) return;
  std::lock_guard<std::mutex> guard(count_->lock);
  count_->none.notify_all();
}

void CKOBSrvExtension::CExchangeCount::WaitForNone() {
  waiting.store(true, std::memory_order_seq_cst);
  std::unique_lock<std::mutex> guard(lock);
  none.wait(guard, [this] { return inFlight.load(std::memory_order_seq_cst) == 0; });
  waiting.store(false, std::memory_order_seq_cst);
}

BOOL CKOBSrvExtension::GetExtensionVersion(HSE_VERSION_INFO* info) {
  CCommandServer::GetExtensionVersion(info);
  char description[kDescriptionBufferSize];
  LoadStringA(AfxGetResourceHandle(), IDS_EXTENSION_DESCRIPTION, description, sizeof description);
  static_assert(sizeof description <= sizeof info->lpszExtensionDesc);
  std::memcpy(info->lpszExtensionDesc, description, std::strlen(description) + 1);
  // The host tells why it refuses the module only as "GetExtensionVersion
  // failed": the setting is named here.
  std::string refused = settingsError;
  if (refused.empty() && !CheckOtherSettings(&refused) && refused.empty()) refused = "a setting could not be read";
  if (refused.empty()) return TRUE;
  std::fprintf(stderr, "%s: error: %s\n", kModuleFileName, refused.c_str());
  return FALSE;
}

CResponseStream* CKOBSrvExtension::CreateResponseStream() {
  if (!EnsurePool()) return nullptr;
  return new (std::nothrow) CPooledResponseStream();
}

void CKOBSrvExtension::ReceiveData(CRequestContext* ctx, void* data, DWORD byteCount) {
  const CExchangeCount::Scope inFlight(&exchanges);
  // Transceivers the table gives up on the way; declared first, so that they
  // are released after every lock this exchange takes is given back.
  CReleaseList released;
  if (lstrcmpiA(ctx->ecb->lpszMethod, "POST") != 0) return;
  // Without a pool there is nothing to hand a transceiver for its reply.
  if (!EnsurePool() || byteCount < kKindEnd) return;
  auto* message = static_cast<BYTE*>(data);
  const std::uint32_t kind = ReadField32(message, kRequestKindOffset);
  try {
    const CRequestOpener opener(ctx->ecb);
    if (const std::uint32_t wait = guesses.RefusedFor(opener.Get().key)) {
      // Too many guessed handles: nothing of this opener's is served for now.
      ctx->ecb->dwHttpStatusCode = kStatusTooManyRequests;
      char retry[48];
      std::snprintf(retry, sizeof retry, "Retry-After: %u\r\n", static_cast<unsigned>(wait));
      WriteHeaderLine(ctx, retry);
      AskHost(ctx, HSE_REQ_CLOSE_CONNECTION);
      return;
    }
    transceivers.Tick(&released);
    switch (kind) {
      case EXCHANGE_OPEN:
        Open(ctx, message, byteCount, opener.Get(), &released);
        break;
      case EXCHANGE_CLOSE:
        Close(ctx, message, byteCount, opener, &released);
        break;
      default:
        Relay(ctx, message, byteCount, opener, &released);
        break;
    }
  } catch (const std::bad_alloc&) {
    // No memory to tell who asks: an open still gets its answer.
    if (kind != EXCHANGE_OPEN || byteCount < kRequestItemNameOffset) return;
    const ExchangeReply reply{static_cast<std::uint32_t>(kReplyHeaderSize), EXCHANGE_OPEN_REPLY, E_OUTOFMEMORY, 0, 0};
    WriteReply(ctx, &reply);
  }
}

int CKOBSrvExtension::PluginOf(const CItemServer& server, const IItemTransceiver* transceiver) {
  // Transceivers of one table share a plug-in, and most share a few tables.
  const void* table = CItemServer::TableOf(transceiver);
  if (table != lastTable) {
    lastTable = table;
    lastPlugin = server.PluginOf(transceiver);
  }
  return lastPlugin;
}

void CKOBSrvExtension::Open(CRequestContext* ctx, BYTE* data, DWORD byteCount, const Opener& opener,
                            CReleaseList* released) {
  CItemServer* server = nullptr;
  GetServer(&server);
  ExchangeReply fallback{static_cast<std::uint32_t>(kReplyHeaderSize), EXCHANGE_OPEN_REPLY, S_OK, 0, 0};
  auto fail = [&](HRESULT result) {
    fallback.result = result;
    WriteReply(ctx, &fallback);
  };
  // The item name starts at offset 20 and ends at the latest at the NUL that
  // follows the body; a shorter body has no name to read.
  if (byteCount < kRequestItemNameOffset) return fail(E_INVALIDARG);
  // Past a quota nothing is opened, so nothing of the item server's is spent.
  if (const HRESULT room = transceivers.CheckRoom(opener, released); Failed(room)) return fail(room);
  if (server == nullptr) return fail(E_UNEXPECTED);

  // The item server's state (loading, first use) and every exchange of a
  // plug-in that is called one at a time: under the one lock.
  CCriticalSectionGuard serial(&exchangeLock);
  IItemTransceiver* transceiver = nullptr;
  std::uint32_t version = 0;
  std::uint32_t capabilities = 0;
  const char* itemName = reinterpret_cast<const char*>(data + kRequestItemNameOffset);
  HRESULT result = server->Open(itemName, 0, &transceiver, &version, nullptr, &capabilities);
  maySerialise.store(server->MaySerialise(), std::memory_order_release);
  if (Failed(result)) return fail(result);
  if (transceiver == nullptr) return fail(SRV_E_NO_TRANSCEIVER);
  const int plugin = PluginOf(*server, transceiver);
  const bool parallel = (capabilities & SRV_CAP_PARALLEL_TRANSCEIVERS) != 0;
  // Nobody else can reach the new transceiver before it has a handle: its
  // open needs no lock at all.
  if (parallel) serial.Leave();

  ExchangeReply* reply = nullptr;
  result = transceiver->Transceive(reinterpret_cast<ExchangeRequest*>(data), &reply, allocator);
  CPoolReply owned(allocator, reply);
  if (reply == nullptr) {
    transceiver->Release();
    return fail(Failed(result) ? result : E_UNEXPECTED);
  }
  if (!IsWholeReply(allocator, reply, kReplyHeaderSize)) {
    transceiver->Release();
    return fail(E_UNEXPECTED);
  }
  if (reply->version != version) {
    transceiver->Release();
    return fail(SRV_E_VERSION_MISMATCH);
  }
  TransceiverHandle handle = 0;
  const HRESULT entered = transceivers.Add(transceiver, opener, HeldBytesOf(transceiver), &handle, released,
                                           parallel ? nullptr : &exchangeLock, plugin);
  if (Failed(entered)) {
    transceiver->Release();
    return fail(entered);
  }
  reply->handle = handle;
  try {
    owned.WriteTo(ctx);
  } catch (...) {
    // The client never learns the handle: close the transceiver again.
    transceivers.Remove(handle, opener.key, released);
    throw;
  }
}

void CKOBSrvExtension::Close(CRequestContext* ctx, BYTE* data, DWORD byteCount, const CRequestOpener& opener,
                             CReleaseList* released) {
  if (byteCount < kHandleEnd) return;
  // The table's use ends here; the transceiver is released now, or by the
  // last exchange that is still in it.
  const CTransceiverUse closing =
      transceivers.Remove(ReadField32(data, kRequestHandleOffset), opener.Get().key, released);
  if (!closing) return NoteMiss(ctx, opener);
}

void CKOBSrvExtension::Relay(CRequestContext* ctx, BYTE* data, DWORD byteCount, const CRequestOpener& opener,
                             CReleaseList* released) {
  if (byteCount < kHeaderEnd) return;
  // Declared before the call lock, so that the use ends after the lock is
  // given back.
  const CTransceiverUse use = transceivers.Find(ReadField32(data, kRequestHandleOffset), opener.Get().key, released);
  if (!use) return NoteMiss(ctx, opener);
  CTransceiverSlot* slot = use.slot();
  CTransceiverCall call(slot);
  // A close or an expiry that came first: nothing more reaches it.
  if (slot->closed()) return;
  ExchangeReply* reply = nullptr;
  slot->transceiver()->Transceive(reinterpret_cast<ExchangeRequest*>(data), &reply, allocator);
  if (reply == nullptr) return;
  // A transceiver called one exchange at a time keeps the one lock until its
  // reply is written, so that the next exchange starts after it; the others
  // write theirs outside any lock.
  if (slot->parallel()) call.Leave();
  CPoolReply owned(allocator, reply);
  if (IsWholeReply(allocator, reply, kSmallestReply)) owned.WriteTo(ctx);
}

void CKOBSrvExtension::NoteMiss(CRequestContext* ctx, const CRequestOpener& opener) {
  const CHandleGuessGuard::Verdict verdict = guesses.NoteMiss(opener.Connection(), opener.Get().key);
  if (verdict.delayMs > 0) AskHost(ctx, HSE_REQ_KOB_DELAY_RESPONSE, verdict.delayMs);
  if (verdict.closeConnection) AskHost(ctx, HSE_REQ_CLOSE_CONNECTION);
}

void CKOBSrvExtension::Default(CRequestContext* ctx) {
  WriteHtmlContentType(ctx);
  WriteHtmlHead(ctx);
  ctx->stream->WriteText("This default message was produced by the Internet");
  ctx->stream->WriteText(" Server DLL Wizard. Edit your CKOBSrvExtension::Default()");
  ctx->stream->WriteText(" implementation to change it.\r\n");
  WriteHtmlEnd(ctx);
}

// The extension's part of the module's figures, apart from the exchange
// path: the one place that reads the transceiver table for the host.
void CKOBSrvExtension::CollectStatistics(ServerStatistics* statistics, const CItemServer&) {
  {
    // An exchange stuck in a plug-in that is called one at a time holds the
    // module: the figures wait for it, and the host's health check tells.
    CTransceiverTable::Census census;
    if (maySerialise.load(std::memory_order_acquire)) {
      CCriticalSectionGuard serial(&exchangeLock);
      census = transceivers.Count();
    } else {
      census = transceivers.Count();
    }
    statistics->openTransceivers = census.open;
    statistics->transceiverLimit = transceivers.capacity();
    statistics->listingBytes = census.heldBytes;
    for (std::size_t i = 0; i < kStatisticsPlugins; ++i) statistics->pluginTransceivers[i] = census.byPlugin[i];
    statistics->otherTransceivers = census.other;
  }
  // The command rows are constant; the first row of a name is the one dispatch finds.
  std::size_t count = 0;
  for (const CommandMap* table = GetCommandMap(); table != nullptr; table = table->baseMap()) {
    for (DWORD i = 0; i < table->rowCount(); ++i) {
      const CommandMapEntry& row = table->rows[i];
      if (row.IsDefaultCommand() && statistics->defaultCommand == nullptr) {
        CommandMapEntry* names = nullptr;
        const CommandMapEntry* served = FindCommand(nullptr, &names);
        statistics->defaultCommand = served != nullptr ? served->name : nullptr;
      }
      if (row.IsCommand() && row.name != nullptr && count + 1 < kStatisticsCommands)
        statistics->commands[count++] = row.name;
    }
  }
}
