#include "service/KOBSrvExtension.h"

#include <cstring>
#include <new>

#include "Server/ItemPlugin.h"
#include "Server/KOBSrv/ItemServer.h"
#include "framework/RequestContext.h"
#include "framework/ResponseStream.h"
#include "platform/CodePage.h"
#include "platform/ModuleState.h"
#include "service/BlockPoolMalloc.h"
#include "service/PooledResponseStream.h"
#include "service/SharedPool.h"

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

// A reply block from a transceiver, given back to the pool on every path.
class CPoolReply {
 public:
  CPoolReply(IMalloc* allocator, ExchangeReply* reply) : allocator_(allocator), reply_(reply) {}
  ~CPoolReply() {
    if (reply_ != nullptr) allocator_->Free(reply_);
  }
  CPoolReply(const CPoolReply&) = delete;
  CPoolReply& operator=(const CPoolReply&) = delete;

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

void WriteReply(CRequestContext* ctx, const ExchangeReply* reply) { ctx->stream->Write(reply, reply->size); }

}  // namespace

KOB_BEGIN_COMMAND_MAP(CKOBSrvExtension)
  KOB_COMMAND("ReceiveData", ReceiveData, ARG_RAW)
  KOB_COMMAND("Default", Default, ARG_NONE)
  KOB_DEFAULT_COMMAND("Default", Default)
KOB_END_COMMAND_MAP(CKOBSrvExtension, CCommandServer)

CKOBSrvExtension::CKOBSrvExtension()
    : CCommandServer('&'), allocator(nullptr), exchangeLock{}, transceivers(CTransceiverTable::ConfiguredCapacity()) {
  if (CBlockPoolMalloc* pool = AcquireSharedPool()) {
    void* malloc = nullptr;
    if (pool->QueryInterface(IID_IMalloc, &malloc) == S_OK) allocator = static_cast<IMalloc*>(malloc);
  }
  InitializeCriticalSection(&exchangeLock);
}

CKOBSrvExtension::~CKOBSrvExtension() {
  if (allocator != nullptr) allocator->Release();
  allocator = nullptr;
  ReleaseSharedPool();
  DeleteCriticalSection(&exchangeLock);
}

BOOL CKOBSrvExtension::TerminateExtension(DWORD) { return TRUE; }

BOOL CKOBSrvExtension::GetExtensionVersion(HSE_VERSION_INFO* info) {
  CCommandServer::GetExtensionVersion(info);
  char description[kDescriptionBufferSize];
  LoadStringA(AfxGetResourceHandle(), IDS_EXTENSION_DESCRIPTION, description, sizeof description);
  static_assert(sizeof description <= sizeof info->lpszExtensionDesc);
  std::memcpy(info->lpszExtensionDesc, description, std::strlen(description) + 1);
  return TRUE;
}

CResponseStream* CKOBSrvExtension::CreateResponseStream() {
  if (!CPooledResponseStream::HasPool()) return nullptr;
  return new (std::nothrow) CPooledResponseStream();
}

void CKOBSrvExtension::ReceiveData(CRequestContext* ctx, void* data, DWORD byteCount) {
  CCriticalSectionGuard guard(&exchangeLock);
  if (lstrcmpiA(ctx->ecb->lpszMethod, "POST") != 0) return;
  // Without a pool there is nothing to hand a transceiver for its reply.
  if (allocator == nullptr || byteCount < kKindEnd) return;
  auto* message = static_cast<BYTE*>(data);
  switch (ReadField32(message, kRequestKindOffset)) {
    case EXCHANGE_OPEN:
      Open(ctx, message, byteCount);
      break;
    case EXCHANGE_CLOSE:
      Close(message, byteCount);
      break;
    default:
      Relay(ctx, message, byteCount);
      break;
  }
}

void CKOBSrvExtension::Open(CRequestContext* ctx, BYTE* data, DWORD byteCount) {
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
  if (transceivers.size() >= transceivers.capacity()) return fail(E_OUTOFMEMORY);
  if (server == nullptr) return fail(E_UNEXPECTED);

  IItemTransceiver* transceiver = nullptr;
  std::uint32_t version = 0;
  const char* itemName = reinterpret_cast<const char*>(data + kRequestItemNameOffset);
  HRESULT result = server->OpenTransceiver(itemName, 0, &transceiver, &version, nullptr);
  if (Failed(result)) return fail(result);
  if (transceiver == nullptr) return fail(SRV_E_NO_TRANSCEIVER);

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
  const TransceiverHandle handle = transceivers.Add(transceiver);
  if (handle == 0) {
    transceiver->Release();
    return fail(E_OUTOFMEMORY);
  }
  reply->handle = handle;
  try {
    WriteReply(ctx, reply);
  } catch (...) {
    // The client never learns the handle: close the transceiver again.
    transceivers.Remove(handle);
    transceiver->Release();
    throw;
  }
}

void CKOBSrvExtension::Close(BYTE* data, DWORD byteCount) {
  if (byteCount < kHandleEnd) return;
  if (IItemTransceiver* transceiver = transceivers.Remove(ReadField32(data, kRequestHandleOffset))) {
    transceiver->Release();
  }
}

void CKOBSrvExtension::Relay(CRequestContext* ctx, BYTE* data, DWORD byteCount) {
  if (byteCount < kHeaderEnd) return;
  IItemTransceiver* transceiver = transceivers.Find(ReadField32(data, kRequestHandleOffset));
  if (transceiver == nullptr) return;
  ExchangeReply* reply = nullptr;
  transceiver->Transceive(reinterpret_cast<ExchangeRequest*>(data), &reply, allocator);
  if (reply == nullptr) return;
  CPoolReply owned(allocator, reply);
  if (IsWholeReply(allocator, reply, kSmallestReply)) WriteReply(ctx, reply);
}

void CKOBSrvExtension::Default(CRequestContext* ctx) {
  WriteHtmlContentType(ctx);
  WriteHtmlHead(ctx);
  ctx->stream->WriteText("This default message was produced by the Internet");
  ctx->stream->WriteText(" Server DLL Wizard. Edit your CKOBSrvExtension::Default()");
  ctx->stream->WriteText(" implementation to change it.\r\n");
  WriteHtmlEnd(ctx);
}
