// CKOBSrvExtension: the module's one server object and its two commands.
// ReceiveData relays binary exchange messages between remote clients and the
// item plug-ins' transceivers; Default writes a short HTML page and serves
// every request that names no command.
#pragma once

#include "framework/CommandRows.h"
#include "framework/CommandServer.h"
#include "platform/Com.h"
#include "platform/CriticalSection.h"
#include "service/TransceiverTable.h"

class CRequestContext;

// The extension's description, a string resource of the module.
inline constexpr UINT IDS_EXTENSION_DESCRIPTION = 102;

class CKOBSrvExtension : public CCommandServer {
 public:
  // Makes the shared block pool when there is none and takes two references on
  // it (one for sharedPool, one in `allocator`).
  CKOBSrvExtension();
  // Open transceivers are dropped without a call: their libraries are gone by now.
  ~CKOBSrvExtension() override;

  BOOL TerminateExtension(DWORD flags) override;
  BOOL GetExtensionVersion(HSE_VERSION_INFO* info) override;
  CResponseStream* CreateResponseStream() override;
  KOB_DECLARE_COMMAND_MAP(CKOBSrvExtension);

  // Command handlers. `data` is the request body with one NUL byte after its
  // `byteCount` bytes.
  void ReceiveData(CRequestContext* ctx, void* data, DWORD byteCount);
  void Default(CRequestContext* ctx);

  std::size_t openTransceivers() const { return transceivers.size(); }

 private:
  void Open(CRequestContext* ctx, BYTE* data, DWORD byteCount);
  void Close(BYTE* data, DWORD byteCount);
  void Relay(CRequestContext* ctx, BYTE* data, DWORD byteCount);

  IMalloc* allocator;
  CRITICAL_SECTION exchangeLock;
  CTransceiverTable transceivers;
};
