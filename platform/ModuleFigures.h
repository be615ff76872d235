// What an extension module tells its host about itself, and the one
// operation the host asks it with: the record (ServerStatistics) and the
// host's view of the module's item server. Both sides share this port-layer
// definition, so that the host needs none of the module's headers; the
// module publishes the record to its own code as Server/KOBSrv/ServerStatistics.h.
//
// The record: open transceivers in all and by plug-in, the block pool, the
// error log, and the names of the module's commands. The host sets `size` to
// the bytes of the record it knows; a later version only adds fields at the
// end, and the module fills no field that would pass `size`. Every text
// pointer points to static text of the module, valid until it is unloaded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Win32Types.h"

inline constexpr std::uint32_t kServerStatisticsVersion = 1;
// The two item plug-ins, first-chance first; their file names are in `pluginNames`.
inline constexpr std::size_t kStatisticsPlugins = 2;
inline constexpr std::size_t kStatisticsCommands = 8;

// Where the error log stands: the switch is read at the first failure.
inline constexpr std::uint32_t kErrorLogUnread = 0;
inline constexpr std::uint32_t kErrorLogOff = 1;
inline constexpr std::uint32_t kErrorLogOn = 2;

struct ServerStatistics {
  std::uint32_t size;     // in: the bytes the caller knows of
  std::uint32_t version;  // out: kServerStatisticsVersion
  std::uint64_t openTransceivers;
  std::uint64_t transceiverLimit;  // open transceivers in all (KOBSRV_MAX_TRANSCEIVERS)
  // Open transceivers by the plug-in whose code serves them, and those of neither.
  std::uint64_t pluginTransceivers[kStatisticsPlugins];
  const char* pluginNames[kStatisticsPlugins];
  std::uint64_t otherTransceivers;
  std::uint64_t listingBytes;  // memory the open transceivers say they hold
  // The block pool; all 0 while there is none.
  std::uint64_t poolBlocksInUse;
  std::uint64_t poolBlocksFree;
  std::uint64_t poolBytesInUse;
  std::uint64_t poolBytesFree;
  // Failures reported to the error log since the module was loaded, whether
  // the log is on or not.
  std::uint64_t errorsReported;
  std::uint32_t errorLogState;  // kErrorLogUnread, kErrorLogOff, kErrorLogOn
  char errorLogPath[MAX_PATH];  // the log file while it is on, else ""
  // The registry file that holds the switch, and the folder the log goes to,
  // as the module would use them now.
  char registryFile[MAX_PATH];
  char logFolder[MAX_PATH];
  // The commands the module dispatches to, null after the last, and the one
  // that serves a request that names none.
  const char* commands[kStatisticsCommands];
  const char* defaultCommand;
};

// The module's item server (what its GetServer hands out) as the host calls
// it: by its table of operations alone, as the process's other modules do,
// since the class is the module's own. The entries before GetStatistics are
// the class's virtual destructor (two entries in this ABI) and
// OpenTransceiver, which the host never calls; they are named here only to
// keep GetStatistics in its place, the fourth.
class IModuleServer {
 public:
  IModuleServer(const IModuleServer&) = delete;
  IModuleServer& operator=(const IModuleServer&) = delete;

  virtual void NotCalledDestructor() = 0;
  virtual void NotCalledDeletingDestructor() = 0;
  virtual void NotCalledOpenTransceiver() = 0;
  // The module's figures into a record whose `size` the caller set. May wait
  // for the module's exchanges in flight, never for a client. Thread-safe.
  virtual HRESULT GetStatistics(ServerStatistics* statistics) = 0;

 protected:
  IModuleServer() = default;
  ~IModuleServer() = default;
};
