// DispatchCommand: makes the request's stream, reads the command name and the
// parameter text out of the request text, cutting it in place, and hands the
// command found to InvokeCommand. Three forms, tried in this order:
//   key form:   MfcISAPICommand=Name&params   (GET or POST body)
//   POST form:  the whole query string names the command, the body is the text
//   plain form: Name&params, Name?params, or no name at all (default command)
// Every character search is multibyte-aware in the ANSI code page.
// InvokeCommand: looks at (and at first use builds) the command's cached
// parameter description under the server's lock, fills an argument block on
// this thread's stack outside it, and calls the handler.
#include <cstring>

#include "framework/Arguments.h"
#include "framework/CommandHandler.h"
#include "framework/CommandMap.h"
#include "framework/CommandResult.h"
#include "framework/CommandServer.h"
#include "framework/ParameterInfo.h"
#include "framework/RequestContext.h"
#include "framework/ResponseStream.h"
#include "platform/CodePage.h"

namespace {

constexpr char kCommandKey[] = "MfcISAPICommand";

}  // namespace

int CCommandServer::DispatchCommand(CRequestContext* ctx, char* commandText, char* queryText) {
  ctx->stream = CreateResponseStream();
  if (ctx->stream == nullptr) return CMD_NO_STREAM;
  if (commandText == nullptr) return CMD_NOT_FOUND;

  const char* const requestText = commandText;
  CommandMapEntry* namesRow = nullptr;
  CommandMapEntry* row = nullptr;
  char* name = nullptr;
  char* parameterText = nullptr;

  auto invoke = [&]() {
    ctx->stream->BeginOutput();
    return InvokeCommand(ctx, row, namesRow, parameterText, requestText);
  };

  // Key form. A name that is not in the table leaves its separator cut.
  if (char* equals = MbsChr(commandText, '=')) {
    *equals = '\0';
    if (lstrcmpiA(commandText, kCommandKey) == 0) {
      name = equals + 1;
      parameterText = name;  // an empty name: present and empty
      if (*name != '\0') {
        parameterText = nullptr;
        if (char* separator = MbsChr(name, paramSeparator)) {
          *separator = '\0';
          parameterText = separator + 1;
        }
      }
      if ((row = FindCommand(name, &namesRow)) != nullptr) return invoke();
    }
    *equals = '=';
  }

  if (queryText != nullptr) {
    // POST form: nothing in the body but the key chooses the command.
    name = queryText;
    parameterText = commandText;
  } else {
    // Plain form.
    char* separator = MbsChr(commandText, paramSeparator);
    char* question = MbsChr(commandText, '?');
    if (separator == nullptr || (question != nullptr && question < separator)) {
      separator = question;
      if (question != nullptr && question[1] == '\0') {
        *question = '\0';  // a final '?' stays cut off
        separator = nullptr;
      }
    }
    const char* equals = MbsChr(commandText, '=');
    name = nullptr;
    parameterText = commandText;
    if (*commandText != '\0' && (equals == nullptr || separator == nullptr || equals > separator)) {
      char cut = '\0';
      char* afterName = nullptr;
      if (separator != nullptr) {
        cut = *separator;
        *separator = '\0';
        afterName = separator + 1;
      }
      parameterText = afterName;
      if ((row = FindCommand(commandText, &namesRow)) != nullptr) return invoke();
      if (separator != nullptr) *separator = cut;
      parameterText = commandText;
    }
  }

  if (name != nullptr && *name == '\0') name = nullptr;
  if (parameterText != nullptr && *parameterText == '\0') parameterText = nullptr;
  row = FindCommand(name, &namesRow);
  if (row == nullptr) return CMD_NOT_FOUND;
  return invoke();
}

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
