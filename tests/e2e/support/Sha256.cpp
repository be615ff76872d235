/*
 * Hashes through the one-shot EVP digest call and appends two lower-case digits per byte; a failed
 * digest yields "(no digest)" instead of throwing.
 */
#include "tests/e2e/support/Sha256.h"

#include <openssl/evp.h>

#include "platform/AsciiText.h"

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return "(no digest)";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) AppendHexByte(text, digest[i], HexLetters::kLower);
  return text;
}
