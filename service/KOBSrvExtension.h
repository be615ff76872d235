// CKOBSrvExtension: the module's one server object and its two commands.
// ReceiveData relays binary exchange messages between remote clients and the
// item plug-ins' transceivers; Default writes a short HTML page and serves
// every request that names no command.
#pragma once

#include <atomic>
#include <string>

#include "framework/CommandRows.h"
#include "framework/CommandServer.h"
#include "platform/Com.h"
#include "platform/CriticalSection.h"
#include "service/HandleGuessGuard.h"
#include "service/TransceiverTable.h"

class CItemServer;
class CRequestContext;
class CRequestOpener;
struct ServerStatistics;

// The extension's description, a string resource of the module.
inline constexpr UINT IDS_EXTENSION_DESCRIPTION = 102;

class CKOBSrvExtension : public CCommandServer {
 public:
  // Makes the shared block pool when there is none and takes two references on
  // it (one for sharedPool, one in `allocator`). The limits come from the
  // KOBSRV_* settings; a refused setting makes GetExtensionVersion fail.
  CKOBSrvExtension();
  // The same with the limits, the policy on guessed handles and the clock
  // given, for tests.
  CKOBSrvExtension(const TransceiverLimits& limits, const GuessPolicy& guessing, CTransceiverTable::Now now);
  // Open transceivers are dropped without a call: their libraries are gone by now.
  ~CKOBSrvExtension() override;

  BOOL TerminateExtension(DWORD flags) override;
  // Fails, with a message naming the setting on standard error, when a
  // KOBSRV_* setting of the module or its plug-ins is refused.
  BOOL GetExtensionVersion(HSE_VERSION_INFO* info) override;
  CResponseStream* CreateResponseStream() override;
  KOB_DECLARE_COMMAND_MAP(CKOBSrvExtension);

  // Command handlers. `data` is the request body with one NUL byte after its
  // `byteCount` bytes.
  void ReceiveData(CRequestContext* ctx, void* data, DWORD byteCount);
  void Default(CRequestContext* ctx);

  std::size_t openTransceivers() const { return transceivers.size(); }

  // The extension's part of the module's figures for its host: its open
  // transceivers (by the plug-in of `server` that serves each) and its
  // commands. Waits for the exchange in flight (ExtensionStatistics.cpp).
  void CollectStatistics(ServerStatistics* statistics, const CItemServer& server);

 private:
  // The pool and its IMalloc, made now if the start could not make them; so a
  // pool that was missing once is tried again by each request.
  bool EnsurePool();
  void Open(CRequestContext* ctx, BYTE* data, DWORD byteCount, const Opener& opener, CReleaseList* released);
  void Close(CRequestContext* ctx, BYTE* data, DWORD byteCount, const CRequestOpener& opener,
             CReleaseList* released);
  void Relay(CRequestContext* ctx, BYTE* data, DWORD byteCount, const CRequestOpener& opener,
             CReleaseList* released);
  // A request named a handle its sender has not open: answered as such, and
  // counted; the host is asked to slow the answer down or close.
  void NoteMiss(CRequestContext* ctx, const CRequestOpener& opener);

  // Written once, under poolLock, before poolReady is set.
  IMalloc* allocator;
  std::atomic<bool> poolReady{false};
  CRITICAL_SECTION poolLock;
  CRITICAL_SECTION exchangeLock;
  // The first refused setting; empty when all were taken. Before the table,
  // which is made from the settings.
  std::string settingsError;
  CTransceiverTable transceivers;
  CHandleGuessGuard guesses;
};
