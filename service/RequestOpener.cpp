/*
 * Works out who a request counts as from the host's server variables, and reads any such variable
 * into a string. The constructor reads the address first because it serves both as the anonymous
 * key and, later, as the front half of Connection.
 */
#include "service/RequestOpener.h"

#include <cstring>

namespace {

constexpr DWORD kFirstTry = 256;
// No server variable the module reads is longer; a host that says otherwise
// is not followed.
constexpr DWORD kLongestValue = 64 * 1024;

// The prefixes keep a user whose name reads like an address apart from that address's anonymous
// requests.
constexpr char kUserPrefix[] = "user:";
constexpr char kAddressPrefix[] = "addr:";

}  // namespace

bool ReadServerVariable(EXTENSION_CONTROL_BLOCK* ecb, const char* name, std::string* value) {
  if (ecb->GetServerVariable == nullptr) return false;
  char variable[64];
  std::strncpy(variable, name, sizeof variable - 1);
  variable[sizeof variable - 1] = '\0';
  char first[kFirstTry];
  DWORD size = sizeof first;
  if (ecb->GetServerVariable(ecb->ConnID, variable, first, &size)) {
    value->assign(first, strnlen(first, sizeof first));
    return true;
  }
  // A failed call leaves the needed size in `size`: 300 leads to a second call with a 300-byte
  // string, while 256 or less means room was not the trouble, so the value counts as absent.
  if (size <= sizeof first || size > kLongestValue) return false;
  std::string longer(size, '\0');
  if (!ecb->GetServerVariable(ecb->ConnID, variable, longer.data(), &size)) return false;
  longer.resize(strnlen(longer.data(), longer.size()));
  *value = std::move(longer);
  return true;
}

CRequestOpener::CRequestOpener(EXTENSION_CONTROL_BLOCK* ecb) : ecb_(ecb) {
  std::string user;
  ReadServerVariable(ecb, "REMOTE_ADDR", &address_);
  if (ReadServerVariable(ecb, "REMOTE_USER", &user) && !user.empty()) {
    authenticated_ = true;
    key_ = kUserPrefix + user;
  } else {
    key_ = kAddressPrefix + address_;
  }
}

std::string CRequestOpener::Connection() const {
  std::string port;
  if (!ReadServerVariable(ecb_, "REMOTE_PORT", &port) || port.empty()) return {};
  return address_ + ":" + port;
}
