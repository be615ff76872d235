// The module's static objects, in the order in which they are built when the
// module is loaded. Unload destroys them in the reverse order: the base
// table's caches, the log file, the log lock, the item server (registry, then
// plug-in libraries), the extension (its pool references) and last the
// extension table's caches. Transceivers still open at unload are dropped
// without a call, since their libraries are gone by then. The item server's
// figures for the host (GetStatistics) are gathered here from every part.
#include <cstdio>

#include "Server/KOBSrv/ItemServer.h"
#include "Server/KOBSrv/ServerStatistics.h"
#include "errlog/ErrorLogState.h"
#include "framework/CommandMap.h"
#include "platform/Export.h"
#include "platform/RegistryFile.h"
#include "platform/TempFile.h"
#include "service/BlockPoolMalloc.h"
#include "service/KOBSrvExtension.h"

namespace {

// Frees a command table's cached parameter descriptions at unload, at this
// object's place in the stop order (the tables themselves free nothing); the
// table's own flag keeps this to once.
class CCommandTableRelease {
 public:
  explicit CCommandTableRelease(CommandMap& map) : map_(map) {}
  ~CCommandTableRelease() { map_.ReleaseCaches(); }
  CCommandTableRelease(const CCommandTableRelease&) = delete;
  CCommandTableRelease& operator=(const CCommandTableRelease&) = delete;

 private:
  CommandMap& map_;
};

HRESULT CollectModuleStatistics(ServerStatistics* statistics);

// Points the item server's statistics at the module's parts.
class CStatisticsSource {
 public:
  explicit CStatisticsSource(CItemServer& server) { server.statisticsSource = &CollectModuleStatistics; }
  CStatisticsSource(const CStatisticsSource&) = delete;
  CStatisticsSource& operator=(const CStatisticsSource&) = delete;
};

// 1. The module's state (module/Exports.cpp) is a constant, complete
//    before any code runs; the per-thread current-module switch needs no object.
// 2. The extension's command table: constant rows; its caches go last.
CCommandTableRelease extensionTable(CKOBSrvExtension::commandMap);
// 3. The extension: the server object the entry points use, with the shared
//    block pool and its IMalloc.
CKOBSrvExtension extension;
// 4. The item server, which adds the module's directory to PATH.
CItemServer itemServer;
// 4a. Where the item server's figures for the host come from; it holds nothing.
CStatisticsSource statisticsSource(itemServer);
// 5. The error log's lock, then 6. the closer of its file.
CErrorLogLock errorLogLock;
CErrorLogFile errorLogFile;
// 7. CCommandServer's own table; its caches go first.
CCommandTableRelease baseTable(CCommandServer::commandMap);

// The figures of the extension, the block pool and the error log, each under
// its own lock in the order the exchanges take them (exchange, pool, log).
HRESULT CollectModuleStatistics(ServerStatistics* statistics) {
  try {
    extension.CollectStatistics(statistics, itemServer);
    if (CBlockPoolMalloc* pool = sharedPool) {
      const CBlockPoolMalloc::Figures figures = pool->Count();
      statistics->poolBlocksInUse = figures.blocksInUse;
      statistics->poolBlocksFree = figures.blocksFree;
      statistics->poolBytesInUse = figures.bytesInUse;
      statistics->poolBytesFree = figures.bytesFree;
    }
    ErrorLogStatus status = ErrorLogStatus::kUnread;
    ReadErrorLogFigures(&statistics->errorsReported, &status, statistics->errorLogPath,
                        sizeof statistics->errorLogPath);
    statistics->errorLogState = status == ErrorLogStatus::kOn    ? kErrorLogOn
                                : status == ErrorLogStatus::kOff ? kErrorLogOff
                                                                 : kErrorLogUnread;
    std::snprintf(statistics->registryFile, sizeof statistics->registryFile, "%s", GetRegistryFilePath().c_str());
    std::snprintf(statistics->logFolder, sizeof statistics->logFolder, "%s", GetTempDirectory().c_str());
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;  // no exception leaves a call from another module
  }
}

}  // namespace

// The process-wide item server for the modules of this process; not counted,
// it lives until this module is unloaded.
extern "C" KOB_EXPORT HRESULT GetServer(CItemServer** server) {
  if (server != nullptr) *server = &itemServer;
  return S_OK;
}
