// Any parameter-names text against any type string through CountParameters
// and BuildParameterInfo, and, once built, any parameter text through the
// named fill. A built record must agree with its type string, point into its
// own copy and keep required entries first; a failed build is remembered.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "framework/Arguments.h"
#include "framework/CommandMap.h"
#include "framework/CommandResult.h"
#include "framework/CommandServer.h"
#include "framework/ParameterInfo.h"
#include "framework/ParameterText.h"
#include "platform/CodePage.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "ParameterNamesFuzzer: %s\n", what);
  std::abort();
}

bool Within(const char* p, const char* start, std::size_t length) {
  return p != nullptr && p >= start && p <= start + length;
}

void CheckRecord(const CommandMapEntry& row, const std::string& names, int typeCount) {
  const ParameterInfo& info = *row.info;
  if (info.count != typeCount || info.requiredCount < 0 || info.requiredCount > info.count) Fail("bad counts");
  for (int i = 0; i < info.count; ++i) {
    const ParameterEntry& entry = info.entries[i];
    if (!Within(entry.name, row.paramCopy, names.size()) || *entry.name == '\0') Fail("name outside the copy");
    if ((entry.defaultText == nullptr) != (i < info.requiredCount)) Fail("required entries not first");
    if (entry.defaultText != nullptr && !Within(entry.defaultText, row.paramCopy, names.size())) {
      Fail("default outside the copy");
    }
  }
}

// Fills a block from `text` and reads back every text value it holds.
void Fill(const ParameterInfo& info, const std::string& types, const std::string& text, const char* copy,
          std::size_t copyLength) {
  static CCommandServer server('&');
  std::unique_ptr<char[]> buffer(new char[text.size() + 1]);
  std::memcpy(buffer.get(), text.c_str(), text.size() + 1);
  const std::size_t bytes = kArgumentSlotSize + ArgumentBlockSize(types.c_str());
  std::unique_ptr<ArgumentSlot[]> block(new ArgumentSlot[bytes / kArgumentSlotSize]());
  const int filled =
      FillNamedArguments(block.get(), &server, nullptr, types.c_str(), text.empty() ? nullptr : buffer.get(), info);
  if (filled != CMD_OK && filled != CMD_BAD_PARAM_COUNT && filled != CMD_BAD_PARAM) Fail("unexpected fill result");
  if (filled != CMD_OK) return;
  const ArgumentSlot* slot = block.get() + 2;
  for (char code : types) {
    if (code == ARG_TEXT) {
      const char* value = ReadSlots<const char*>(slot);
      if (!Within(value, buffer.get(), text.size()) && !Within(value, copy, copyLength)) Fail("text value astray");
      (void)std::strlen(value);
    }
    slot += SlotsForType(static_cast<BYTE>(code));
  }
}

}  // namespace

// Byte 0: code page, separator and type count (0 to 8); then one byte per
// type code; then the names text up to a NUL, then the parameter text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  SetACP(data[0] & 0x80 ? CP_SHIFT_JIS : CP_WINDOWS_1252);
  const char separator = data[0] & 0x40 ? ' ' : '&';
  const std::size_t typeCount = data[0] % 9;
  if (size < 1 + typeCount) return 0;
  std::string types;
  for (std::size_t i = 0; i < typeCount; ++i) types += static_cast<char>(data[1 + i] % 8);
  if (types.find('\0') != std::string::npos) return 0;  // a type string ends at its NUL
  const std::string rest(reinterpret_cast<const char*>(data) + 1 + typeCount, size - 1 - typeCount);
  const std::size_t end = rest.find('\0');
  const std::string names = rest.substr(0, end);
  const std::string parameters = end == std::string::npos ? "" : rest.substr(end + 1);

  int counted = -1;
  const int countResult = CountParameters(names.c_str(), separator, &counted);
  if (countResult != CMD_OK && countResult != CMD_BAD_QUOTES && countResult != CMD_NO_PARAM_NAMES) {
    Fail("unexpected count result");
  }
  if ((countResult == CMD_NO_PARAM_NAMES) != (counted == 0)) Fail("no entries but a count");

  // The row points at a copy of exactly the names' size.
  std::unique_ptr<char[]> namesText(new char[names.size() + 1]);
  std::memcpy(namesText.get(), names.c_str(), names.size() + 1);
  CommandMapEntry row = MakeParameterNamesRow(namesText.get());
  const int typeLength = static_cast<int>(types.size());
  const int built = BuildParameterInfo(&row, typeLength, types.c_str(), separator);
  if (built == CMD_INTERNAL) Fail("out of memory");
  if (row.info == nullptr) Fail("no record kept");
  if (built == CMD_OK) {
    if (countResult != CMD_OK || counted != typeLength) Fail("built what the count refused");
    CheckRecord(row, names, typeLength);
    Fill(*row.info, types, parameters, row.paramCopy, names.size());
  } else if (row.info->count != 0 || row.info->buildResult != built) {
    Fail("a failed build must be remembered with no entries");
  }
  if (BuildParameterInfo(&row, typeLength, types.c_str(), separator) != built) Fail("second build differs");
  ReleaseParameterNames(&row);
  if (row.info != nullptr || row.paramCopy != nullptr) Fail("release left columns set");
  return 0;
}
