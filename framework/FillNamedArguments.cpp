/*
 * Fills an argument block from tokens that are positional or name=value, behind the server and
 * context in the first two slots. Positional values go straight into the block, while named ones
 * overwrite a per-request copy of the defaults. The last loop appends that copy's tail after the
 * positional values, so slots end up in parameter order however the names were ordered.
 */
#include "framework/FillNamedArguments.h"

#include <algorithm>
#include <memory>
#include <new>

#include "framework/CommandResult.h"
#include "framework/CommandServer.h"
#include "framework/ParameterInfo.h"
#include "framework/ParameterToken.h"
#include "framework/TypedValue.h"
#include "platform/CodePage.h"

namespace {

// Case is ignored, so ID=5 fills a parameter named id.
int FindParameter(const ParameterInfo& info, const char* name) {
  for (int i = 0; i < info.count; ++i) {
    if (lstrcmpiA(info.entries[i].name, name) == 0) return i;
  }
  return -1;
}

}  // namespace

int FillNamedArguments(ArgumentSlot* block, CCommandServer* server, CRequestContext* ctx, const char* types,
                       char* parameterText, const ParameterInfo& info) {
  WriteSlots<CCommandServer*>(block, server);
  WriteSlots<CRequestContext*>(block + 1, ctx);
  const int count = info.count;
  for (int i = 0; i < count; ++i) {
    const BYTE code = static_cast<BYTE>(types[i]);
    if (code < ARG_INT16 || code > ARG_TEXT) return CMD_BAD_PARAM;
  }

  // Per request: the values (defaults, overwritten by named values) and which
  // parameters were given.
  std::unique_ptr<ArgumentValue[]> values(new (std::nothrow) ArgumentValue[count]);
  std::unique_ptr<bool[]> given(new (std::nothrow) bool[count]());
  if (values == nullptr || given == nullptr) return CMD_INTERNAL;
  std::copy(info.defaults.get(), info.defaults.get() + count, values.get());

  int pos = 0;             // next position to fill positionally
  int requiredNamed = 0;   // required parameters given by name
  ArgumentSlot* slot = block + 2;
  if (parameterText != nullptr) {
    char* rest = parameterText;
    int taken = 0;
    char* token = nullptr;
    while (taken < count && (token = NextParameterToken(&rest, server->separator())) != nullptr) {
      ++taken;
      if (char* equals = MbsChr(token, '=')) {
        *equals = '\0';
        const int index = FindParameter(info, token);
        if (index < 0) return CMD_BAD_PARAM;
        char* value = equals + 1;
        // An empty value keeps an existing default; a required parameter converts the empty text
        // instead.
        const bool hasDefault = info.entries[index].defaultText != nullptr;
        // A value is converted (a text decoded in place) before the checks
        // for a repeat, here and for a positional value.
        if (*value != '\0' || !hasDefault) StoreTypedValue(values[index].slots, static_cast<BYTE>(types[index]), value);
        if (!hasDefault) ++requiredNamed;
        if (given[index] || index < pos) return CMD_BAD_PARAM;
        given[index] = true;
      } else {
        if (requiredNamed > 0) return CMD_BAD_PARAM;
        slot = StoreTypedValue(slot, static_cast<BYTE>(types[pos]), token);
        if (given[pos]) return CMD_BAD_PARAM;
        given[pos] = true;
        ++pos;
      }
    }
    // One separator after the last token is already consumed: with '&' and two parameters, "1&2&"
    // passes, but "1&2&&" leaves "&" and fails.
    if (taken == count && *rest != '\0') return CMD_BAD_PARAM_COUNT;
  }
  // The counts cannot overlap, as a name below pos is refused: with three required, one positional
  // and one named give 2, which fails.
  if (requiredNamed + pos < info.requiredCount) return CMD_BAD_PARAM_COUNT;
  for (int i = pos; i < count; ++i) slot = CopyTypedValue(slot, static_cast<BYTE>(types[i]), values[i]);
  return CMD_OK;
}
