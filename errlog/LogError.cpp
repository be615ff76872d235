#include "errlog/LogError.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "errlog/DescribeResult.h"
#include "errlog/ErrorLogState.h"
#include "platform/Bstr.h"
#include "platform/CalendarTime.h"
#include "platform/CodePage.h"
#include "platform/Library.h"
#include "platform/ProcessIdentity.h"
#include "platform/ProgID.h"
#include "platform/Registry.h"
#include "platform/RegistryFile.h"
#include "platform/TempFile.h"
#include "platform/WideText.h"

CRITICAL_SECTION logLock;
bool logOpenTried = false;
std::FILE* logFile = nullptr;
char logPath[MAX_PATH] = "";
std::atomic<std::uint64_t> logReports{0};

namespace {

constexpr char kLineFormat[] = "%s(%d): Error 0x%.8x ([%s] %s).  %s\n";
constexpr std::size_t kKeyPathSize = 512;

// Frees the ProgID text when it goes.
class CTaskText {
 public:
  CTaskText() = default;
  ~CTaskText() { CoTaskMemFree(text_); }
  CTaskText(const CTaskText&) = delete;
  CTaskText& operator=(const CTaskText&) = delete;
  LPOLESTR* Out() { return &text_; }
  LPCOLESTR Get() const { return text_; }

 private:
  LPOLESTR text_ = nullptr;
};

class COpenKey {
 public:
  COpenKey() = default;
  ~COpenKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  COpenKey(const COpenKey&) = delete;
  COpenKey& operator=(const COpenKey&) = delete;
  HKEY* Out() { return &key_; }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Holds logLock for one report and gives it back on every path; before the
// lock is created (static initialisation) there is nothing to take.
class CLogLockScope {
 public:
  CLogLockScope() : locked_(!IsCriticalSectionZero(&logLock)) {
    if (locked_) EnterCriticalSection(&logLock);
  }
  ~CLogLockScope() {
    if (locked_) LeaveCriticalSection(&logLock);
  }
  CLogLockScope(const CLogLockScope&) = delete;
  CLogLockScope& operator=(const CLogLockScope&) = delete;

 private:
  bool locked_;
};

// The local time as "Www Mmm dd hh:mm:ss yyyy\n", with the English names
// whatever the process's locale.
void FormatTimestamp(char* out, std::size_t size) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!LocalCalendarTime(now, local)) {
    std::snprintf(out, size, "\n");
    return;
  }
  std::snprintf(out, size, "%s %s %02d %02d:%02d:%02d %d\n", kDays[local.tm_wday % 7], kMonths[local.tm_mon % 12],
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, local.tm_year + 1900);
}

// Tells the operator, on standard error (the host's journal), what became of
// the log when its switch was read: the one time the module says so.
void Announce(const char* what, const char* detail) {
  std::fprintf(stderr, "%s: info: error log %s%s\n", kLogOwnerName, what, detail);
}

void WriteHeader(std::FILE* file, const char* progId) {
  char timestamp[64];
  FormatTimestamp(timestamp, sizeof timestamp);
  char computer[kComputerNameBufferSize] = "";
  DWORD size = kComputerNameBufferSize;
  if (!GetComputerNameA(computer, &size)) computer[0] = '\0';
  std::fprintf(file, "Timestamp   : %s", timestamp);
  std::fprintf(file, "Computer    : %s\n", computer);
  std::fprintf(file, "Application : %s\n", progId);
  std::fprintf(file, "\n");
  std::fflush(file);
}

}  // namespace

char* WideToNarrow(const OLECHAR* wide, char* out, int outSize) {
  if (out == nullptr || outSize <= 0) return out;
  out[0] = '\0';
  if (wide == nullptr) return out;
  if (WideCharToMultiByte(CP_ACP, 0, wide, -1, out, outSize, nullptr, nullptr) == 0) out[0] = '\0';
  return out;
}

void OpenErrorLog() {
  logOpenTried = true;
  // Declared so that they go in the clean-up order: key, file name, ProgID,
  // then the host library. logFile stays open.
  CLibrary host(kHostLibraryName);
  if (!host) return Announce("off: ", "the host library tarnvik.dll is not there");
  const auto getAppClsid = ProcAs<PFN_TGET_APP_CLSID>(host.Proc(kHostClsidEntry));
  if (getAppClsid == nullptr) return Announce("off: ", "tarnvik.dll has no TGetAppCLSID");
  CLSID clsid{};
  if (Failed(getAppClsid(&clsid))) return Announce("off: ", "the host application names no CLSID (KOBSRV_APP_CLSID)");

  CTaskText wideProgId;
  if (Failed(ProgIDFromCLSID(clsid, wideProgId.Out()))) *wideProgId.Out() = nullptr;
  char progId[kProgIdBufferSize];
  WideToNarrow(wideProgId.Get(), progId, kProgIdBufferSize);

  char keyPath[kKeyPathSize];
  std::snprintf(keyPath, sizeof keyPath, kErrorLogKeyFormat, progId);
  CTempFile file;
  COpenKey key;
  // The switch named as the operator finds it: its key, in its registry file.
  char where[kKeyPathSize + MAX_PATH + 16];
  std::snprintf(where, sizeof where, "HKCU\\%s in %s", keyPath, GetRegistryFilePath().c_str());
  if (RegOpenKeyExA(HKEY_CURRENT_USER, keyPath, 0, KEY_QUERY_VALUE, key.Out()) != ERROR_SUCCESS) {
    if (progId[0] == '\0')
      return Announce("off: the host application's CLSID has no ProgID in ", GetRegistryFilePath().c_str());
    return Announce("off: no switch ", where);
  }
  // The value's type is not looked at: any 1 to 4 bytes that are not all zero.
  DWORD enabled = 0;
  DWORD size = sizeof enabled;
  if (RegQueryValueExA(key.Get(), nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(&enabled), &size) !=
          ERROR_SUCCESS ||
      enabled == 0) {
    return Announce("off: the switch is 0: ", where);
  }

  // Created under a new name in one step; see platform/TempFile.h.
  const std::string folder = GetTempDirectory();
  if (!file.Create(folder, kErrorLogPrefix)) return Announce("off: no file can be made in ", folder.c_str());
  std::FILE* stream = file.ReleaseAsStream();
  if (stream == nullptr) return Announce("off: no file can be made in ", folder.c_str());
  logFile = stream;
  std::snprintf(logPath, sizeof logPath, "%s", file.Path().c_str());
  Announce("on: ", logPath);
  WriteHeader(logFile, progId);
}

void ReadErrorLogFigures(std::uint64_t* reports, ErrorLogStatus* status, char* path, std::size_t pathSize) noexcept {
  CLogLockScope scope;
  *reports = logReports.load(std::memory_order_relaxed);
  *status = !logOpenTried ? ErrorLogStatus::kUnread : logFile != nullptr ? ErrorLogStatus::kOn : ErrorLogStatus::kOff;
  if (pathSize > 0) std::snprintf(path, pathSize, "%s", logFile != nullptr ? logPath : "");
}

void LogError(HRESULT result, const char* message, const char* sourceFile, int line) noexcept {
  logReports.fetch_add(1, std::memory_order_relaxed);
  CLogLockScope scope;
  try {
    if (!logOpenTried) OpenErrorLog();
  } catch (...) {
    // No memory while the log was being opened: it stays off, as after any
    // other failure there, and the report is lost.
    return;
  }
  if (logFile != nullptr) {
    char names[kNameBufferSize];
    DescribeResult(result, kNameBufferSize, names);
    const char* facility = names;
    const char* symbol = names + std::strlen(names) + 1;
    std::fprintf(logFile, kLineFormat, sourceFile ? sourceFile : "", line, static_cast<unsigned>(result), facility,
                 symbol, message ? message : "");
    std::fflush(logFile);
  }
}
