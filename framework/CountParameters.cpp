/*
 * Counts entries in one pass over whole multibyte characters, so "what limit=10" gives 2 and white
 * space inside quotes splits nothing.
 */
#include "framework/CountParameters.h"

#include "framework/CommandResult.h"
#include "platform/CodePage.h"

int CountParameters(const char* text, char separator, int* count) {
  bool atEntryStart = true;
  bool inQuotes = false;
  int entries = 0;
  int result = CMD_OK;
  for (const char* p = text; *p != '\0'; p = CharNextA(p)) {
    if (atEntryStart) {
      if (*p == '\'') {
        result = CMD_BAD_QUOTES;
        break;
      }
      if (IsMbSpace(p)) continue;
      ++entries;
      atEntryStart = false;
    } else if (*p == '\'') {
      inQuotes = !inQuotes;
    } else if (!inQuotes && (IsMbSpace(p) || *p == separator)) {
      atEntryStart = true;
    }
  }
  *count = entries;
  // Tested first, so a text that opens with a quote gives CMD_NO_PARAM_NAMES, not CMD_BAD_QUOTES.
  if (entries == 0) return CMD_NO_PARAM_NAMES;
  if (inQuotes) return CMD_BAD_QUOTES;
  return result;
}
