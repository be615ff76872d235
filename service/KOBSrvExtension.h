// CKOBSrvExtension: the module's one server object and its two commands.
// ReceiveData relays binary exchange messages between remote clients and the
// item plug-ins' transceivers; Default writes a short HTML page and serves
// every request that names no command.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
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

  // Waits for the exchanges in flight to leave the module, since the host
  // unloads it, and the plug-ins with it, next.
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
  // transceivers (by the plug-in that serves each) and its commands. While a
  // plug-in may be called one exchange at a time, waits for the exchange in
  // flight under the one lock; else takes only the table's own lock.
  void CollectStatistics(ServerStatistics* statistics, const CItemServer& server);

 private:
  // The pool and its IMalloc, made now if the start could not make them; so a
  // pool that was missing once is tried again by each request.
  bool EnsurePool();
  void Open(CRequestContext* ctx, BYTE* data, DWORD byteCount, const Opener& opener, CReleaseList* released);
  void Close(CRequestContext* ctx, BYTE* data, DWORD byteCount, const CRequestOpener& opener, CReleaseList* released);
  void Relay(CRequestContext* ctx, BYTE* data, DWORD byteCount, const CRequestOpener& opener, CReleaseList* released);
  // A request named a handle its sender has not open: answered as such, and
  // counted; the host is asked to slow the answer down or close.
  void NoteMiss(CRequestContext* ctx, const CRequestOpener& opener);
  // The index of `transceiver`'s plug-in for the figures; under exchangeLock.
  int PluginOf(const CItemServer& server, const IItemTransceiver* transceiver);

  // The exchanges inside ReceiveData, so that TerminateExtension can wait for
  // them to leave.
  struct CExchangeCount {
    class Scope {
     public:
      explicit Scope(CExchangeCount* count);
      ~Scope();
      Scope(const Scope&) = delete;
      Scope& operator=(const Scope&) = delete;

     private:
      CExchangeCount* count_;
    };
    void WaitForNone();

    std::atomic<int> inFlight{0};
    std::atomic<bool> waiting{false};
    std::mutex lock;
    std::condition_variable none;
  };

  // Written once, under poolLock, before poolReady is set.
  IMalloc* allocator;
  std::atomic<bool> poolReady{false};
  CRITICAL_SECTION poolLock;
  // Held for the item server's own calls (plug-in loading, the choice of a
  // plug-in, GetServerItemTransceiver) and for the whole of every exchange
  // with a transceiver of a plug-in that does not declare
  // SRV_CAP_PARALLEL_TRANSCEIVERS. Taken before the table's lock and a
  // transceiver's own, never after them.
  CRITICAL_SECTION exchangeLock;
  // Whether a plug-in may still be called one exchange at a time
  // (CItemServer::MaySerialise), as of the last open.
  std::atomic<bool> maySerialise{true};
  // PluginOf's last answer; guarded by exchangeLock.
  const void* lastTable = nullptr;
  int lastPlugin = -1;
  CExchangeCount exchanges;
  // The first refused setting; empty when all were taken. Before the table,
  // which is made from the settings.
  std::string settingsError;
  CTransceiverTable transceivers;
  CHandleGuessGuard guesses;
};
