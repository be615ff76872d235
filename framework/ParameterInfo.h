// ParameterInfo: the parsed form of a parameter-names text, cached in its
// parameter-names row (column info) from a command's first use to unload.
// Grammar: entries separated by white space; an entry is a name alone
// (required) or name=value (optional); a value is a run without white space
// and quotes, or quoted: 'any text'. Required entries come first.
#pragma once

#include <memory>

#include "framework/Arguments.h"
#include "framework/CommandResult.h"

struct CommandMapEntry;

struct ParameterEntry {
  const char* name;         // in the row's paramCopy
  const char* defaultText;  // in paramCopy, decoded; null for a required parameter
};

// Immutable once stored in its row: requests only read it, and the text
// defaults they receive point into the shared paramCopy.
struct ParameterInfo {
  int count = 0;          // equals the length of the command's type string
  int requiredCount = 0;  // parameters without a default; they come first
  std::unique_ptr<ParameterEntry[]> entries;
  // Per parameter with a default: the default converted by its type code.
  std::unique_ptr<ArgumentValue[]> defaults;
  // CMD_OK, or the code of a failed build. A failed build is remembered in a
  // record with no entries, so the names text is parsed once per process
  // whatever its outcome, and every request for the command gets this code.
  int buildResult = CMD_OK;
};

// Called with the server's lock held. With `namesRow->info` already set,
// returns the code remembered there. Otherwise parses the names text against
// the command's `typeCount` type codes and stores the record (and on success
// the copy that its names and text defaults point into). Returns CMD_OK,
// CMD_BAD_PARAM_COUNT, CMD_BAD_QUOTES, CMD_NO_PARAM_NAMES, CMD_BAD_PARAM, or
// CMD_INTERNAL when memory runs out (nothing is remembered then).
int BuildParameterInfo(CommandMapEntry* namesRow, int typeCount, const char* types, char separator);

// Frees a parameter-names row's record (with its arrays) and its paramCopy,
// and sets both columns back to null.
void ReleaseParameterNames(CommandMapEntry* row);
