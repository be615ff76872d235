// Exchange messages and replies for the extension's tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "Server/ExchangeMessage.h"
#include "tests/fixtures/TestHost.h"

// A request: the 20-byte header (a non-zero first byte, `kind`, `handle`)
// followed by `text` (the item name of an open).
inline std::string ExchangeBody(std::uint32_t kind, std::uint32_t handle, const std::string& text = "") {
  std::string body(kRequestItemNameOffset, '\0');
  body[0] = 'T';
  WriteField32(body.data(), kRequestKindOffset, kind);
  WriteField32(body.data(), kRequestHandleOffset, handle);
  return body + text;
}

// The reply bytes of a response that the test host recorded ("\r\n" + body),
// or "" when only the status line went out.
inline std::string ReplyOf(const std::string& written) { return written.size() >= 2 ? written.substr(2) : ""; }

struct ReplyHeader {
  std::uint32_t size, kind;
  std::int32_t result;
  std::uint32_t handle, version;
};

inline ReplyHeader HeaderOf(const std::string& reply) {
  ReplyHeader header{};
  if (reply.size() >= kReplyHeaderSize) std::memcpy(&header, reply.data(), sizeof header);
  return header;
}

// The status line the host was given, "" when none.
inline std::string StatusLineOf(const CTestHost& host) {
  for (const CTestHost::Call& call : host.calls) {
    if (call.kind == CTestHost::Call::kSendHeader) return call.statusLine;
  }
  return "";
}
