// The error log's process-wide state and the parts of LogError that the
// module's start and stop, and tests, reach directly.
//
// Start and stop: the module makes one CErrorLogLock and then one
// CErrorLogFile as static objects (after the item server); at unload they go
// in reverse, so the file is closed before the lock is destroyed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/Com.h"
#include "platform/CriticalSection.h"

// Serialises LogError. All zero until CErrorLogLock creates it; LogError runs
// unlocked before that (static initialisation, the loader's thread alone).
extern CRITICAL_SECTION logLock;
// Set by OpenErrorLog as its first step; it never runs again.
extern bool logOpenTried;
// The log while it is on; null while it is off.
extern std::FILE* logFile;
// The log file's path once it is on, else "".
extern char logPath[MAX_PATH];
// Failures reported to LogError since the module was loaded, the log on or off.
extern std::atomic<std::uint64_t> logReports;

// Who the log's own lines on standard error come from.
inline constexpr char kLogOwnerName[] = "KOBSrv.dll";

inline constexpr char kHostLibraryName[] = "tarnvik.dll";
inline constexpr char kHostClsidEntry[] = "TGetAppCLSID";
inline constexpr char kErrorLogKeyFormat[] = "Software\\Velmora\\Applications\\%s\\PrefSets\\KOBErrLog";
inline constexpr char kErrorLogPrefix[] = "KOBErrLog";
inline constexpr int kProgIdBufferSize = 256;
inline constexpr int kNameBufferSize = 2048;
inline constexpr DWORD kComputerNameBufferSize = MAX_PATH;

// The host library's entry point: the host application's CLSID.
using PFN_TGET_APP_CLSID = HRESULT (*)(CLSID* clsid);

// Reads the switch and, when it is on, creates the log file and writes its
// header. Runs once, from the first LogError, under logLock.
void OpenErrorLog();

// Whether the switch has been read, and what it said.
enum class ErrorLogStatus { kUnread, kOff, kOn };

// Where the log stands, for the host's figures: the reports so far, the
// status, and the file while it is on, into `path` of `pathSize` bytes
// ("" while off). Takes logLock.
void ReadErrorLogFigures(std::uint64_t* reports, ErrorLogStatus* status, char* path, std::size_t pathSize) noexcept;

// Converts `wide` (null: nothing) into `out` in the ANSI code page, at most
// `outSize` bytes with the NUL; `out` is the empty text when that fails.
char* WideToNarrow(const OLECHAR* wide, char* out, int outSize);

// Creates logLock for the module's life.
class CErrorLogLock {
 public:
  CErrorLogLock() { InitializeCriticalSection(&logLock); }
  ~CErrorLogLock() { DeleteCriticalSection(&logLock); }
  CErrorLogLock(const CErrorLogLock&) = delete;
  CErrorLogLock& operator=(const CErrorLogLock&) = delete;
};

// Closes the log file, if it was opened, at unload.
class CErrorLogFile {
 public:
  CErrorLogFile() = default;
  ~CErrorLogFile() {
    if (logFile != nullptr) std::fclose(logFile);
    logFile = nullptr;
    logPath[0] = '\0';
  }
  CErrorLogFile(const CErrorLogFile&) = delete;
  CErrorLogFile& operator=(const CErrorLogFile&) = delete;
};
