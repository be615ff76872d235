// InvokeCommand: looks at (and at first use builds) a command's cached
// parameter description under the server's lock, fills an argument block on
// this thread's stack outside it, and calls the handler.
#include <cstring>

#include "framework/Arguments.h"
#include "framework/CommandHandler.h"
#include "framework/CommandMap.h"
#include "framework/CommandResult.h"
#include "framework/CommandServer.h"
#include "framework/ParameterInfo.h"

int CCommandServer::InvokeCommand(CRequestContext* ctx, const CommandMapEntry* commandRow, CommandMapEntry* namesRow,
                                  char* parameterText, const char* requestText) {
  if (commandRow == nullptr || commandRow->handler == nullptr || commandRow->argTypes == nullptr) return CMD_INTERNAL;
  const char* types = commandRow->argTypes;

  const ParameterInfo* info = nullptr;
  if (lock != nullptr) {
    CCriticalSectionGuard guard(lock);
    if (namesRow != nullptr) {
      const int built = BuildParameterInfo(namesRow, static_cast<int>(std::strlen(types)), types, paramSeparator);
      if (built != CMD_OK) return built;
      info = namesRow->info;
    }
  } else if (namesRow != nullptr) {
    // Without its lock (its allocation failed) the cache cannot be guarded.
    return CMD_INTERNAL;
  }

  const std::size_t blockSize = kArgumentSlotSize + ArgumentBlockSize(types);
  if (blockSize > kMaxArgumentBlockSize) return CMD_INTERNAL;
  auto* block = static_cast<ArgumentSlot*>(__builtin_alloca(blockSize));
  std::memset(block, 0, blockSize);

  const int filled = info != nullptr ? FillNamedArguments(block, this, ctx, types, parameterText, *info)
                                     : FillPositionalArguments(block, this, ctx, types, parameterText, requestText);
  if (filled != CMD_OK) return filled;
  // A hand-made row whose type string does not match its handler would make
  // the handler read slots that were never filled.
  if (std::strcmp(commandRow->handler->argTypes, types) != 0) return CMD_INTERNAL;
  commandRow->handler->call(block);
  return CMD_OK;
}
