// The command table of a server class: CommandMap, one static record per class
// that declares commands, and its rows, CommandMapEntry. Tables chain to the
// table of the base class; a search walks a table's rows in order, then its
// base's. CommandRows.h declares a class's table in code.
#pragma once

#include <cstddef>

#include "platform/Win32Types.h"

struct CommandHandler;
struct ParameterInfo;

// One row of four pointer-sized columns; columns 2 and 3 tell its kind:
//   command row:          name, handler, argTypes, -
//   default-command row:  name (not read), handler, null, -
//   parameter-names row:  info, null, paramNames, paramCopy
// A parameter-names row belongs to the command row right before it. Its info
// and paramCopy are null in the table and written only under the server's
// lock, at the command's first use; the other columns never change.
struct CommandMapEntry {
  union {
    const char* name = nullptr;
    ParameterInfo* info;
  };
  const CommandHandler* handler = nullptr;
  // The argument type string; in a parameter-names row the names text.
  const char* argTypes = nullptr;
  char* paramCopy = nullptr;

  bool IsParameterNames() const { return handler == nullptr; }
  bool IsDefaultCommand() const { return handler != nullptr && argTypes == nullptr; }
  bool IsCommand() const { return handler != nullptr && argTypes != nullptr; }
  const char* paramNames() const { return argTypes; }
};

constexpr CommandMapEntry MakeCommandRow(const char* name, const CommandHandler* handler, const char* argTypes) {
  CommandMapEntry row;
  row.name = name;
  row.handler = handler;
  row.argTypes = argTypes;
  return row;
}

constexpr CommandMapEntry MakeDefaultCommandRow(const char* name, const CommandHandler* handler) {
  CommandMapEntry row;
  row.name = name;
  row.handler = handler;
  return row;
}

constexpr CommandMapEntry MakeParameterNamesRow(const char* paramNames) {
  CommandMapEntry row;
  row.info = nullptr;
  row.argTypes = paramNames;
  return row;
}

// The rows live in writable memory (the caches of parameter-names rows). The
// record is constant-initialised, so it is complete before any code runs, and
// frees nothing when it goes: the module releases its caches at unload in its
// own stop order (ReleaseCaches), never at the record's end.
class CommandMap {
 public:
  // A table with no rows and no base.
  constexpr CommandMap() : rows(nullptr), count_(0), base_(nullptr) {}
  template <std::size_t N>
  constexpr CommandMap(CommandMapEntry (&table)[N], const CommandMap* base)
      : rows(table), count_(static_cast<DWORD>(N)), base_(base) {}
  CommandMap(const CommandMap&) = delete;
  CommandMap& operator=(const CommandMap&) = delete;

  DWORD rowCount() const { return count_; }
  // The base class's table; null ends the chain.
  const CommandMap* baseMap() const { return base_; }
  CommandMapEntry* const rows;

  // Frees the cached parameter descriptions and copies of this table's own
  // parameter-names rows (not its bases') and clears both columns. Runs once:
  // later calls do nothing. Only while no request runs (module unload).
  void ReleaseCaches();

 private:
  DWORD count_;
  const CommandMap* base_;
  bool cachesReleased_ = false;
};
