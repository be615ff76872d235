#include "framework/ParameterInfo.h"

#include <cstring>
#include <memory>
#include <new>

#include "framework/CommandMap.h"
#include "framework/ParameterText.h"
#include "platform/CodePage.h"

namespace {

constexpr char kQuote = '\'';

// Cuts `copy` into `count` entries in place (NUL bytes over the character that
// ends each name and value). Text the counting saw differently, such as the
// separator between entries, ends in CMD_BAD_PARAM_COUNT, so no entry is ever
// left unset or written past the array.
int SplitEntries(char* copy, int count, ParameterEntry* entries) {
  enum class State { kBetween, kName, kValue, kQuoted, kAfterQuote } state = State::kBetween;
  int done = 0;
  bool sawDefault = false;
  for (char* p = copy; *p != '\0';) {
    char* next = CharNextA(p);
    const bool space = IsMbSpace(p);
    switch (state) {
      case State::kBetween:
        if (space) break;
        if (*p == kQuote || *p == '=') return CMD_BAD_QUOTES;
        if (done == count) return CMD_BAD_PARAM_COUNT;
        entries[done] = ParameterEntry{p, nullptr};
        state = State::kName;
        break;
      case State::kName:
        if (*p == '=') {
          *p = '\0';
          entries[done].defaultText = next;
          sawDefault = true;
          state = State::kValue;
        } else if (space) {
          if (sawDefault) return CMD_BAD_PARAM;  // required after optional
          *p = '\0';
          ++done;
          state = State::kBetween;
        } else if (*p == kQuote) {
          return CMD_BAD_QUOTES;
        }
        break;
      case State::kValue:
        if (*p == kQuote) {
          if (p != entries[done].defaultText) return CMD_BAD_QUOTES;  // a quote inside a bare value
          entries[done].defaultText = next;
          state = State::kQuoted;
        } else if (space) {
          *p = '\0';
          ++done;
          state = State::kBetween;
        }
        break;
      case State::kQuoted:
        if (*p == kQuote) {
          *p = '\0';
          ++done;
          state = State::kAfterQuote;
        }
        break;
      case State::kAfterQuote:
        // Only white space or the end may follow a closing quote.
        if (!space) return CMD_BAD_QUOTES;
        state = State::kBetween;
        break;
    }
    p = next;
  }
  switch (state) {
    case State::kName:
      if (sawDefault) return CMD_BAD_PARAM;
      ++done;
      break;
    case State::kValue:
      ++done;
      break;
    case State::kQuoted:
      return CMD_BAD_QUOTES;
    default:
      break;
  }
  return done == count ? CMD_OK : CMD_BAD_PARAM_COUNT;
}

int Parse(ParameterInfo& info, std::unique_ptr<char[]>& copy, const char* names, int typeCount, const char* types,
          char separator) {
  if (names == nullptr || *names == '\0') return CMD_NO_PARAM_NAMES;
  int count = 0;
  const int counted = CountParameters(names, separator, &count);
  if (counted != CMD_OK) return counted;
  const std::size_t length = std::strlen(names);
  copy.reset(new (std::nothrow) char[length + 1]);
  if (copy == nullptr) return CMD_INTERNAL;
  std::memcpy(copy.get(), names, length + 1);
  if (count != typeCount) return CMD_BAD_PARAM_COUNT;

  info.count = count;
  info.entries.reset(new (std::nothrow) ParameterEntry[count]());
  info.defaults.reset(new (std::nothrow) ArgumentValue[count]());
  if (info.entries == nullptr || info.defaults == nullptr) return CMD_INTERNAL;
  const int split = SplitEntries(copy.get(), count, info.entries.get());
  if (split != CMD_OK) return split;

  for (int i = 0; i < count; ++i) {
    const char* text = info.entries[i].defaultText;
    if (text == nullptr) {
      ++info.requiredCount;
    } else {
      // The default lies in the writable copy: a text default is decoded there.
      StoreTypedValue(info.defaults[i].slots, static_cast<BYTE>(types[i]), const_cast<char*>(text));
    }
  }
  return CMD_OK;
}

}  // namespace

int BuildParameterInfo(CommandMapEntry* namesRow, int typeCount, const char* types, char separator) {
  if (namesRow->info != nullptr) return namesRow->info->buildResult;
  std::unique_ptr<ParameterInfo> info(new (std::nothrow) ParameterInfo);
  if (info == nullptr) return CMD_INTERNAL;
  std::unique_ptr<char[]> copy;
  const int result = Parse(*info, copy, namesRow->paramNames(), typeCount, types, separator);
  if (result == CMD_INTERNAL) return result;  // out of memory: a later request tries again
  if (result != CMD_OK) {
    // Remember the failure in a record that holds nothing to fill from.
    *info = ParameterInfo{};
    info->buildResult = result;
    namesRow->info = info.release();
    return result;
  }
  namesRow->paramCopy = copy.release();
  namesRow->info = info.release();
  return CMD_OK;
}

void ReleaseParameterNames(CommandMapEntry* row) {
  delete row->info;
  row->info = nullptr;
  delete[] row->paramCopy;
  row->paramCopy = nullptr;
}
