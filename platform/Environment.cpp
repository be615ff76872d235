/*
 * Wraps getenv, setenv and unsetenv so that every access made here holds the same process-wide
 * mutex. Both readers copy the text out before the lock is released.
 */
#include "platform/Environment.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex& EnvironmentLock() {
  // Built on first use, so calls made while other static objects are being constructed still find
  // a working mutex.
  static std::mutex lock;
  return lock;
}

}  // namespace

DWORD GetEnvironmentVariableA(const char* name, char* buffer, DWORD size) {
  if (name == nullptr) return 0;
  std::lock_guard<std::mutex> guard(EnvironmentLock());
  const char* value = std::getenv(name);
  if (value == nullptr) return 0;
  const std::size_t length = std::strlen(value);
  // The value "abc" needs size 4: with 3 nothing is copied and 4 comes back, with 4 the result is
  // 3.
  if (buffer == nullptr || length + 1 > size) return static_cast<DWORD>(length + 1);
  std::memcpy(buffer, value, length + 1);
  return static_cast<DWORD>(length);
}

BOOL SetEnvironmentVariableA(const char* name, const char* value) {
  if (name == nullptr || name[0] == '\0' || std::strchr(name, '=') != nullptr) return FALSE;
  std::lock_guard<std::mutex> guard(EnvironmentLock());
  const int rc = value ? setenv(name, value, 1) : unsetenv(name);
  return rc == 0 ? TRUE : FALSE;
}

bool GetEnvironmentString(const char* name, std::string* value) {
  if (name == nullptr) return false;
  std::lock_guard<std::mutex> guard(EnvironmentLock());
  const char* text = std::getenv(name);
  if (text == nullptr) return false;
  if (value != nullptr) value->assign(text);
  return true;
}
