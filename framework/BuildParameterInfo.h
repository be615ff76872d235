// Parsing a parameter-names text into its row's cached ParameterInfo.
// Grammar: entries separated by white space; an entry is a name alone
// (required) or name=value (optional); a value is a run without white space
// and quotes, or quoted: 'any text'. Required entries come first.
#pragma once

struct CommandMapEntry;

// Called with the server's lock held. With `namesRow->info` already set,
// returns the code remembered there. Otherwise parses the names text against
// the command's `typeCount` type codes and stores the record (and on success
// the copy that its names and text defaults point into). Returns CMD_OK,
// CMD_BAD_PARAM_COUNT, CMD_BAD_QUOTES, CMD_NO_PARAM_NAMES, CMD_BAD_PARAM, or
// CMD_INTERNAL when memory runs out (nothing is remembered then).
int BuildParameterInfo(CommandMapEntry* namesRow, int typeCount, const char* types, char separator);
