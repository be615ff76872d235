#include "framework/ParameterToken.h"

#include <cstring>

#include "platform/CodePage.h"

char* NextParameterToken(char** cursor, char separator) {
  char* token = *cursor;
  // At a character boundary a separator byte is never a trail byte.
  while (*token == separator && *token != '\0') ++token;
  if (*token == '\0') return nullptr;
  char* end = MbsChr(token, separator);
  if (end == nullptr) {
    *cursor = token + std::strlen(token);
  } else {
    *end = '\0';
    *cursor = end + 1;
  }
  return token;
}
