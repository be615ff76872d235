/*
 * Turns a result code into text for messages, at three levels: code with names, meaning alone, or
 * both joined. Names come first from DescribeResult, the source shared with the error log, and the
 * table here fills in those it leaves empty. Meanings come from the table alone. The functions
 * keep no state between calls, and an unknown code still yields at least its hex digits.
 */
#include "client/ClientResult.h"

#include <cstdio>

#include "Server/ItemPlugin.h"
#include "errlog/DescribeResult.h"
#include "protocol/ItemProtocol.h"

namespace {

// `name` may be null, which leaves naming to DescribeResult. `meaning` must not be null, because
// ResultMeaning makes a std::string from it.
struct KnownCode {
  HRESULT code;
  const char* name;
  const char* meaning;
};

// Searched from the top, so if a code were listed twice the first entry would win. A new code
// needs an entry here to get a meaning.
constexpr KnownCode kKnownCodes[] = {
    {ITEM_E_BAD_SIGNATURE, "ITEM_E_BAD_SIGNATURE", "the request is not one of the item protocol"},
    {ITEM_E_BAD_PROTOCOL, "ITEM_E_BAD_PROTOCOL", "the plug-in speaks another protocol version"},
    {ITEM_E_BAD_FRAME, "ITEM_E_BAD_FRAME", "the request arrived changed or was framed wrongly"},
    {ITEM_E_BAD_KIND, "ITEM_E_BAD_KIND", "the plug-in knows no request of this kind"},
    {ITEM_E_BAD_PAYLOAD, "ITEM_E_BAD_PAYLOAD", "the request's payload has the wrong size"},
    {ITEM_E_NOT_OPEN, "ITEM_E_NOT_OPEN", "the transceiver has no open item"},
    {ITEM_E_ALREADY_OPEN, "ITEM_E_ALREADY_OPEN", "the transceiver has an item open already"},
    {ITEM_E_OUTSIDE_ROOT, "ITEM_E_OUTSIDE_ROOT", "the name leads outside the item root"},
    {ITEM_E_IS_FOLDER, "ITEM_E_IS_FOLDER", "the name is a folder; end it with '/' for its listing"},
    {ITEM_E_NOT_FOLDER, "ITEM_E_NOT_FOLDER", "the name ends in '/' but is no folder"},
    {ITEM_E_NOT_REGULAR, "ITEM_E_NOT_REGULAR", "the item is neither a regular file nor a folder"},
    {STG_E_FILENOTFOUND, nullptr, "no such item"},
    {STG_E_PATHNOTFOUND, nullptr, "the item root folder is missing on the server"},
    {STG_E_TOOMANYOPENFILES, nullptr, "the server has too many files open"},
    {STG_E_ACCESSDENIED, nullptr, "the server may not read the item"},
    {STG_E_READFAULT, nullptr, "the server could not read the item"},
    {STG_E_INVALIDNAME, nullptr, "the name is not a valid item name"},
    {SRV_E_PLUGIN_LOAD, "SRV_E_PLUGIN_LOAD", "the module could not load an item plug-in"},
    {SRV_E_PLUGIN_ENTRY, "SRV_E_PLUGIN_ENTRY", "an item plug-in lacks an entry point"},
    {SRV_E_NO_TRANSCEIVER, "SRV_E_NO_TRANSCEIVER", "the item plug-in makes no transceivers"},
    {SRV_E_VERSION_MISMATCH, "SRV_E_VERSION_MISMATCH", "the item plug-in answered with another version"},
    {SRV_E_CLIENT_QUOTA, "SRV_E_CLIENT_QUOTA",
     "this client has as many items open on the server as it may, or their listings hold as much memory; "
     "close some first"},
    {E_OUTOFMEMORY, nullptr, "the server has no memory, or no room for another open item, now"},
    {CLIENT_E_TRANSPORT, "CLIENT_E_TRANSPORT", "no HTTP exchange with the server"},
    {CLIENT_E_HTTP_STATUS, "CLIENT_E_HTTP_STATUS", "the server answered with an HTTP error status"},
    {CLIENT_E_NO_REPLY, "CLIENT_E_NO_REPLY", "the module sent no reply (is the handle still open?)"},
    {CLIENT_E_BAD_REPLY, "CLIENT_E_BAD_REPLY", "the reply is cut or longer than it says"},
    {CLIENT_E_ITEM_CHANGED, "CLIENT_E_ITEM_CHANGED", "the item changed while it was read"},
    {CLIENT_E_INTERRUPTED, "CLIENT_E_INTERRUPTED", "interrupted; what was open on the server is closed"},
    {CLIENT_E_OUTPUT, "CLIENT_E_OUTPUT", "the output could not be written (a full disk, or a reader that went away)"},
};

// Returns a pointer into the constant table, which stays valid and is not the caller's to free;
// null for a code not listed.
const KnownCode* FindKnownCode(HRESULT result) {
  for (const KnownCode& known : kKnownCodes) {
    if (known.code == result) return &known;
  }
  return nullptr;
}

}  // namespace

std::string ResultCodeName(HRESULT result) {
  char code[16];
  // Ten characters and the terminator fit in the 16 bytes. The cast prints the bit pattern of a
  // failure code, which is negative as an HRESULT.
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
  char names[256];
  // The buffer receives two strings one after the other, each with its own terminator: the
  // facility, then the code's name. Either may be empty.
  DescribeResult(result, sizeof names, names);
  const std::string facility = names;
  // Steps over the facility and its terminator. "FACILITY_STORAGE" has 16 characters, so the name
  // starts at index 17; with an empty facility it starts at index 1.
  std::string name = names + facility.size() + 1;
  const KnownCode* known = FindKnownCode(result);
  // The table's name is only a fallback, and entries with a null name must be skipped because a
  // std::string cannot be assigned from null.
  if (name.empty() && known != nullptr && known->name != nullptr) name = known->name;
  std::string text = code;
  // Each part brings its own leading space, so a missing one leaves no gap.
  if (!facility.empty()) text += " " + facility;
  if (!name.empty()) text += " " + name;
  return text;
}

std::string ResultMeaning(HRESULT result) {
  const KnownCode* known = FindKnownCode(result);
  // Unknown codes give an empty string rather than a guess, which callers can test for.
  return known != nullptr ? known->meaning : "";
}

std::string DescribeResultCode(HRESULT result) {
  const std::string meaning = ResultMeaning(result);
  // Without a meaning the colon is left out as well.
  return meaning.empty() ? ResultCodeName(result) : ResultCodeName(result) + ": " + meaning;
}
