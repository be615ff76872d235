#include "framework/CommandMap.h"

#include <type_traits>

#include "framework/CommandServer.h"
#include "framework/ParameterInfo.h"
#include "platform/CodePage.h"

constinit CommandMap CCommandServer::commandMap{};
// No destructor: nothing of a record's own runs at unload.
static_assert(std::is_trivially_destructible_v<CommandMap>);

void CommandMap::ReleaseCaches() {
  if (cachesReleased_) return;
  cachesReleased_ = true;
  for (DWORD i = 0; i < count_; ++i) {
    if (rows[i].IsParameterNames()) ReleaseParameterNames(&rows[i]);
  }
}

// Command look-up through the chain of tables: a derived table's rows come
// before its base's, and within a table the first matching row wins.
namespace {

struct Found {
  const CommandMap* table = nullptr;
  DWORD index = 0;
};

template <class Matches>
Found Search(const CommandMap* first, Matches matches) {
  for (const CommandMap* table = first; table != nullptr; table = table->baseMap()) {
    for (DWORD i = 0; i < table->rowCount(); ++i) {
      const CommandMapEntry& row = table->rows[i];
      if (row.handler != nullptr && matches(row)) return Found{table, i};
    }
  }
  return Found{};
}

// The row found, with the parameter-names row that directly follows it in the same table.
CommandMapEntry* CommandWithNames(const Found& found, CommandMapEntry** namesRow) {
  *namesRow = nullptr;
  if (found.table == nullptr) return nullptr;
  CommandMapEntry* row = &found.table->rows[found.index];
  if (found.index + 1 < found.table->rowCount() && row[1].IsParameterNames()) *namesRow = &row[1];
  return row;
}

}  // namespace

CommandMapEntry* CCommandServer::FindCommand(const char* name, CommandMapEntry** namesRow) {
  *namesRow = nullptr;
  const CommandMap* table = GetCommandMap();
  if (table == nullptr) return nullptr;
  if (name != nullptr) {
    return CommandWithNames(Search(table,
                                   [name](const CommandMapEntry& row) {
                                     return row.IsCommand() && row.name != nullptr && lstrcmpiA(row.name, name) == 0;
                                   }),
                            namesRow);
  }
  const Found fallback = Search(table, [](const CommandMapEntry& row) { return row.IsDefaultCommand(); });
  if (fallback.table == nullptr) return nullptr;
  const CommandHandler* handler = fallback.table->rows[fallback.index].handler;
  return CommandWithNames(
      Search(table, [handler](const CommandMapEntry& row) { return row.IsCommand() && row.handler == handler; }),
      namesRow);
}
