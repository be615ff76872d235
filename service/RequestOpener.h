// Who sent an exchange, from the host's server variables: the authenticated
// user (REMOTE_USER) when there is one, else, for anonymous use, the client's
// address (REMOTE_ADDR). A host that tells neither leaves every request the
// same anonymous opener. The connection (REMOTE_ADDR with REMOTE_PORT) is
// asked for only when needed.
#pragma once

#include <string>
#include <string_view>

#include "platform/isapi.h"
#include "service/TransceiverTable.h"

class CRequestOpener {
 public:
  // May throw std::bad_alloc.
  explicit CRequestOpener(EXTENSION_CONTROL_BLOCK* ecb);
  CRequestOpener(const CRequestOpener&) = delete;
  CRequestOpener& operator=(const CRequestOpener&) = delete;

  Opener Get() const { return Opener{key_, authenticated_}; }
  // "ADDRESS:PORT", or empty when the host does not tell the port. May throw
  // std::bad_alloc.
  std::string Connection() const;

 private:
  EXTENSION_CONTROL_BLOCK* ecb_;
  std::string address_;
  std::string key_;
  bool authenticated_ = false;
};

// The value of the server variable `name` into *value; false when the host
// has none (or gives no way to ask). May throw std::bad_alloc.
bool ReadServerVariable(EXTENSION_CONTROL_BLOCK* ecb, const char* name, std::string* value);
