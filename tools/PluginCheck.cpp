#include "tools/PluginCheck.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>

#include "Server/ItemPlugin.h"
#include "Server/ItemRegistry.h"
#include "Server/RegistryLookup.h"
#include "errlog/DescribeResult.h"
#include "platform/Library.h"
#include "platform/SharedObjectSymbols.h"
#include "protocol/RequestFrame.h"
#include "tools/CheckingMalloc.h"

namespace {

// The module's header of a message of the check's own, ahead of its text;
// its first byte is not 0, so the module would hand it on.
constexpr char kProbeSignature[4] = {'P', 'C', 'H', 'K'};
// A kind that neither the module nor the reference protocol gives a meaning.
constexpr std::uint32_t kProbeKind = 0x7E57;
// The handle the module would have issued and writes into relayed requests.
constexpr TransceiverHandle kProbeHandle = 0x4B4F4221;
constexpr char kProbeText[] = "kobsrv-plugin-check";
// The item server asks once; asking more often shows a version (or a
// declaration of capabilities) that moves.
constexpr int kVersionCalls = 3;
// A relayed reply is written only when it holds its size field.
constexpr std::uint32_t kSmallestRelayReply = 4;
// Unique symbols named in a note; the rest are counted.
constexpr std::size_t kMostListed = 3;
// {0B5EC7ED-0000-4B4F-9A1E-504C55474348}: asked for to see a refusal.
constexpr IID kUnknownIid = {0x0B5EC7ED, 0x0000, 0x4B4F, {0x9A, 0x1E, 0x50, 0x4C, 0x55, 0x47, 0x43, 0x48}};

// Padded to eight digits, so 2 becomes 0x00000002.
std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

std::string PointerText(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", pointer);
  return text;
}

// "0x80070057 (E_INVALIDARG)", the name where the error log knows one.
std::string ResultText(HRESULT result) {
  // The buffer receives two strings one after the other, each with its own NUL. The second, the
  // symbolic name, starts one past the end of the first and is empty when there is none.
  char names[128];
  DescribeResult(result, sizeof names, names);
  const char* symbol = names + std::strlen(names) + 1;
  std::string text = Hex(static_cast<std::uint32_t>(result));
  if (*symbol != '\0') text += std::string(" (") + symbol + ")";
  return text;
}

// A registry name for a message: ASCII as it is, anything else as \uXXXX.
std::string NameText(LPCOLESTR name) {
  std::string text;
  for (; *name != 0; ++name) {
    if (*name >= 0x20 && *name < 0x7F) {
      text.push_back(static_cast<char>(*name));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(*name));
      text += escaped;
    }
  }
  return text;
}

// What the request driver hands on for a body: trailing space, CR and LF
// after the first byte turned into NUL, and one NUL after the body.
std::string DriverBuffer(std::string body) {
  // Runs backwards and stops at the first byte that is not white space, and never reaches byte 0.
  // The length does not shrink: the five bytes "ab \\r\\n" become "ab" and three NULs, and the
  // closing NUL makes six. An empty body yields a single NUL.
  for (std::size_t i = body.size(); i > 1; --i) {
    char& c = body[i - 1];
    if (c != ' ' && c != '\r' && c != '\n') break;
    c = '\0';
  }
  body.push_back('\0');
  return body;
}

std::string ModuleMessage(std::uint32_t kind, TransceiverHandle handle, const std::string& text) {
  // Header bytes that get no value below stay zero, and the text starts right after the header.
  std::string body(kReplyHeaderSize, '\0');
  std::memcpy(body.data(), kProbeSignature, sizeof kProbeSignature);
  WriteField32(body.data(), kRequestKindOffset, kind);
  WriteField32(body.data(), kRequestHandleOffset, handle);
  return body + text;
}

std::string OpenMessage(RequestFraming framing, const std::string& name) {
  // The handle is 0 in both framings, as no transceiver has been issued when an open is sent.
  if (framing == RequestFraming::kReference) return BuildRequest(EXCHANGE_OPEN, 0, name);
  return ModuleMessage(EXCHANGE_OPEN, 0, name);
}

// The relays sent to an open transceiver, each with what to call it.
std::vector<std::pair<std::string, std::string>> RelayMessages(RequestFraming framing) {
  // The reference framing yields three messages (stat, echo and the bare header), the other
  // framing two. The bare header has kind 0x7E58, one above the probe with text, so the two differ
  // in kind as well as in length.
  std::vector<std::pair<std::string, std::string>> messages;
  if (framing == RequestFraming::kReference) {
    messages.emplace_back("stat", BuildRequest(ITEM_KIND_STAT, kProbeHandle, ""));
    messages.emplace_back("echo", BuildRequest(ITEM_KIND_ECHO, kProbeHandle, kProbeText));
  } else {
    messages.emplace_back("relay of kind " + Hex(kProbeKind), ModuleMessage(kProbeKind, kProbeHandle, kProbeText));
  }
  // Any plug-in meets bare headers of kinds it does not know.
  messages.emplace_back("bare 20-byte relay", ModuleMessage(kProbeKind + 1, kProbeHandle, ""));
  return messages;
}

void Fail(CaseReport* report, std::string note) {
  // Set without a condition, so a failure also replaces an earlier skip. No helper here takes it
  // back.
  report->verdict = Verdict::kFail;
  report->notes.push_back(std::move(note));
}

void Skip(CaseReport* report, std::string note) {
  // Replaces a pass only, so a case that has failed stays failed and merely gains the note.
  if (report->verdict == Verdict::kPass) report->verdict = Verdict::kSkip;
  report->notes.push_back(std::move(note));
}

// One of the two plug-ins, with what the cases learn about it.
struct PluginUnderCheck {
  // The names are kept as pointers, not copied, so the strings passed in must outlive the object.
  PluginUnderCheck(const char* file, const char* version, bool first)
      : fileName(file), versionName(version), firstChance(first) {}

  const char* fileName;
  // Passed to the version and capability calls. It need not match the file name, which serves for
  // loading and for the reports.
  const char* versionName;
  bool firstChance;
  std::string path;
  CLibrary library;
  std::vector<SharedObjectSymbol> symbols;
  // The three entry points stay null until CheckExports finds them, and each use tests for that
  // first. They lead into the library, so they must not be called once CheckUnload has released
  // it.
  PFN_CAN_OPEN_FILE canOpenFile = nullptr;
  PFN_GET_SERVER_ITEM_VERSION getVersion = nullptr;
  PFN_GET_SERVER_ITEM_TRANSCEIVER getTransceiver = nullptr;
  // Needed beside the number because 0 could itself be a reported version.
  bool versionKnown = false;
  std::uint32_t version = 0;
  // Counts the names routed here, including those whose open failed. At 0 the three open cases are
  // reported as skipped.
  int opens = 0;
  std::vector<std::string> opened;  // names whose open reply the module would take
  // Filled by every open that goes to this plug-in.
  CaseReport openReplies;
  CaseReport replyBlocks;
  CaseReport references;
};

// Why `entry` cannot be found by its C name, from the file's symbol tables.
std::string WhyMissing(const PluginUnderCheck& plugin, const char* entry) {
  const std::string mangledPart = std::to_string(std::strlen(entry)) + entry;
  for (const SharedObjectSymbol& symbol : plugin.symbols) {
    if (!symbol.name.starts_with("_Z") || symbol.name.find(mangledPart) == std::string::npos) continue;
    if (symbol.dynamic) {
      return std::string(entry) + " is exported with C++ linkage, as " + symbol.name +
             ": define it with KOBSRV_PLUGIN_ENTRY and the signature of Server/ItemPlugin.h";
    }
    return std::string(entry) + " is defined with C++ linkage (" + symbol.name +
           ") and hidden: define it with KOBSRV_PLUGIN_ENTRY and the signature of Server/ItemPlugin.h";
  }
  for (const SharedObjectSymbol& symbol : plugin.symbols) {
    if (symbol.name == entry) {
      return std::string(entry) +
             " is defined but hidden by the visibility it was built with: " + "define it with KOBSRV_PLUGIN_ENTRY";
    }
  }
  return std::string(entry) + " is not defined";
}

class CPluginCheck {
 public:
  // Both arguments are held by reference and must live until Run returns.
  CPluginCheck(const PluginCheckOptions& options, const std::function<void(const CaseReport&)>& report)
      : options_(options), report_(report) {}

  std::vector<CaseReport> Run() {
    for (PluginUnderCheck* plugin : {&firstChance_, &native_}) {
      CheckExports(*plugin);
      CheckVersion(*plugin);
      CheckCapabilities(*plugin);
    }
    // Starts after both plug-ins have been examined, since each name is offered to the
    // first-chance one and may fall to the native one.
    for (const std::string& name : options_.openNames) CheckOpen(name);
    for (PluginUnderCheck* plugin : {&firstChance_, &native_}) FinishOpenCases(*plugin);
    // Has to come before the unloading: objects left in the registry may have their code in a
    // plug-in, and releasing them later would call into unmapped memory.
    CheckRegistry();
    for (PluginUnderCheck* plugin : {&firstChance_, &native_}) CheckUnload(*plugin);
    // Moves the list out of the member, so an object is good for one Run.
    return std::move(reports_);
  }

 private:
  void Emit(CaseReport report) {
    // The callback sees the report as soon as its case ends, and before the move on the next line
    // empties it.
    report_(report);
    reports_.push_back(std::move(report));
  }

  CaseReport Begin(const char* name, const std::string& subject) const {
    // The verdict keeps its default. The cases below read kPass as meaning that nothing has failed
    // so far.
    CaseReport report;
    report.name = name;
    report.subject = subject;
    return report;
  }

  void CheckExports(PluginUnderCheck& plugin) {
    CaseReport report = Begin("exports", plugin.fileName);
    plugin.path = options_.pluginDirectory + "/" + plugin.fileName;
    // The library stays loaded in the plug-in's record for all later cases, until CheckUnload
    // releases it.
    plugin.library = CLibrary(plugin.path.c_str());
    if (!plugin.library) {
      Fail(&report, std::string(plugin.fileName) + " does not load: " + GetLibraryError());
      Fail(&report, plugin.firstChance ? "without the first-chance plug-in no item opens at all: every open "
                                         "answers SRV_E_PLUGIN_LOAD"
                                       : "every item the first-chance plug-in does not claim answers "
                                         "SRV_E_PLUGIN_LOAD");
      // Leaving here keeps the entry points null, which makes the later cases skip instead of
      // calling them.
      return Emit(std::move(report));
    }
    std::string error;
    // Symbols serve only to explain faults, so failing to read them is noted and the look-ups go
    // on.
    if (!ReadSharedObjectSymbols(plugin.path, &plugin.symbols, &error)) Fail(&report, error);

    // In the item server's order of look-ups.
    FARPROC canOpenFile = nullptr;
    FARPROC getTransceiver = nullptr;
    FARPROC getVersion = nullptr;
    // Pairs each name with the local that receives its address, so one loop handles three entries
    // for the first-chance plug-in and two for the native one, whose canOpenFile stays null.
    std::vector<std::pair<const char*, FARPROC*>> entries;
    if (plugin.firstChance) entries.emplace_back(kCanOpenFileEntry, &canOpenFile);
    entries.emplace_back(kGetServerItemTransceiverEntry, &getTransceiver);
    entries.emplace_back(kGetServerItemVersionEntry, &getVersion);
    for (const auto& [entry, proc] : entries) {
      *proc = plugin.library.Proc(entry);
      // The loop goes on after a miss, so one run names all the entries that need work.
      if (*proc == nullptr) Fail(&report, WhyMissing(plugin, entry) + "; the item server answers SRV_E_PLUGIN_ENTRY");
    }
    plugin.canOpenFile = ProcAs<PFN_CAN_OPEN_FILE>(canOpenFile);
    plugin.getTransceiver = ProcAs<PFN_GET_SERVER_ITEM_TRANSCEIVER>(getTransceiver);
    plugin.getVersion = ProcAs<PFN_GET_SERVER_ITEM_VERSION>(getVersion);
    Emit(std::move(report));
  }

  void CheckVersion(PluginUnderCheck& plugin) {
    CaseReport report = Begin("version", plugin.fileName);
    if (plugin.getVersion == nullptr) {
      Skip(&report, "no GetServerItemVersion to call");
      return Emit(std::move(report));
    }
    for (int call = 0; call < kVersionCalls; ++call) {
      std::uint32_t version = 0;
      const HRESULT result = plugin.getVersion(plugin.versionName, &version);
      // A failure in the first call leaves versionKnown false, and open replies are then not
      // compared. If a later call fails, the version from the first one still counts.
      if (Failed(result)) {
        std::string note = std::string("GetServerItemVersion(\"") + plugin.versionName + "\") failed with " +
                           ResultText(result) + "; the open that loads the plug-in fails with it";
        if (!plugin.firstChance) note += " (the native plug-in is asked by this name, not by its file name)";
        Fail(&report, note);
        break;
      }
      if (call == 0) {
        // The first answer is the reference, both for the calls that follow and for the version
        // field of each open reply.
        plugin.version = version;
        plugin.versionKnown = true;
      } else if (version != plugin.version) {
        Fail(&report, "the version changed between calls: " + Hex(plugin.version) + ", then " + Hex(version) +
                          "; open replies must carry the one the item server keeps from its one call");
        break;
      }
    }
    if (report.verdict == Verdict::kPass) report.notes.push_back("version " + Hex(plugin.version));
    Emit(std::move(report));
  }

  // The optional declaration: absent is an answer (one exchange at a time);
  // one the item server cannot find, or whose answer fails, moves or holds
  // bits without a meaning, is a fault.
  void CheckCapabilities(PluginUnderCheck& plugin) {
    CaseReport report = Begin("capabilities", plugin.fileName);
    if (!plugin.library) {
      Skip(&report, "never loaded");
      return Emit(std::move(report));
    }
    const auto ask = ProcAs<PFN_GET_SERVER_ITEM_CAPABILITIES>(plugin.library.Proc(kGetServerItemCapabilitiesEntry));
    if (ask == nullptr) {
      const std::string why = WhyMissing(plugin, kGetServerItemCapabilitiesEntry);
      if (why.ends_with(" is not defined")) {
        report.notes.push_back("declares nothing: the module calls it one exchange at a time");
      } else {
        Fail(&report, why +
                          "; the item server never sees the declaration and calls the plug-in one exchange at "
                          "a time");
      }
      return Emit(std::move(report));
    }
    std::uint32_t first = 0;
    for (int call = 0; call < kVersionCalls; ++call) {
      std::uint32_t capabilities = 0;
      const HRESULT result = ask(plugin.versionName, &capabilities);
      if (Failed(result)) {
        Fail(&report, std::string("GetServerItemCapabilities(\"") + plugin.versionName + "\") failed with " +
                          ResultText(result) + "; the item server takes that for no declaration");
        return Emit(std::move(report));
      }
      if (call == 0) {
        first = capabilities;
      } else if (capabilities != first) {
        Fail(&report, "the capabilities changed between calls: " + Hex(first) + ", then " + Hex(capabilities) +
                          "; the item server keeps the answer of its one call");
        break;
      }
    }
    if ((first & ~SRV_CAP_KNOWN) != 0) {
      Fail(&report, "the bits " + Hex(first & ~SRV_CAP_KNOWN) + " have no meaning in this kit (SRV_CAP_KNOWN is " +
                        Hex(SRV_CAP_KNOWN) + "); the item server ignores them");
    }
    if (report.verdict == Verdict::kPass) {
      report.notes.push_back((first & SRV_CAP_PARALLEL_TRANSCEIVERS) != 0
                                 ? "opts in to parallel exchanges: its transceivers are called on several threads at "
                                   "once, each by one thread at a time"
                                 : "declares nothing: the module calls it one exchange at a time");
    }
    Emit(std::move(report));
  }

  // Opens `name` with the plug-in the item server would pick, relays to it
  // while the module would keep it open, and releases it as the module does.
  void CheckOpen(const std::string& name) {
    PluginUnderCheck* plugin = &native_;
    if (firstChance_.canOpenFile != nullptr && firstChance_.canOpenFile(name.c_str()) == 1) plugin = &firstChance_;
    ++plugin->opens;
    const std::string what = "open of \"" + name + "\"";
    if (plugin->getTransceiver == nullptr) {
      return Skip(&plugin->openReplies, what + ": no GetServerItemTransceiver to call");
    }
    const ULONG allocatorReferences = allocator_.References();
    const std::size_t foreignFrees = allocator_.ForeignFrees();
    IItemTransceiver* transceiver = nullptr;
    const HRESULT made = plugin->getTransceiver(0, &registry_, &transceiver);
    if (Failed(made)) {
      return Fail(&plugin->openReplies,
                  what + ": GetServerItemTransceiver failed with " + ResultText(made) + "; name an item it serves");
    }
    if (transceiver == nullptr) {
      return Fail(&plugin->openReplies, what +
                                            ": GetServerItemTransceiver succeeded without a transceiver; the "
                                            "module answers SRV_E_NO_TRANSCEIVER");
    }
    if (Exchange(*plugin, transceiver, what, OpenMessage(options_.framing, name), true)) {
      plugin->opened.push_back(name);
      for (const auto& [label, message] : RelayMessages(options_.framing)) {
        Exchange(*plugin, transceiver, what + ", " + label, message, false);
      }
    }
    CheckReferences(*plugin, transceiver, what);
    // The transceiver is gone: whatever it took of the allocator must be back.
    const long kept = static_cast<long>(allocator_.References()) - static_cast<long>(allocatorReferences);
    if (kept > 0) {
      Fail(&plugin->references, what + ": " + std::to_string(kept) +
                                    " reference(s) on the allocator left after the transceiver's last Release");
    } else if (kept < 0) {
      Fail(&plugin->references, what + ": " + std::to_string(-kept) + " Release(s) of the allocator without an AddRef");
    }
    if (allocator_.ForeignFrees() != foreignFrees) {
      Fail(&plugin->replyBlocks, what + ": Free called " + std::to_string(allocator_.ForeignFrees() - foreignFrees) +
                                     " time(s) with pointers the allocator never handed out");
    }
  }

  // Sends one message as the module does and checks what comes back by the
  // reply rules. True when the module would write the reply (and for an open,
  // keep the transceiver).
  bool Exchange(PluginUnderCheck& plugin, IItemTransceiver* transceiver, const std::string& what,
                const std::string& body, bool open) {
    std::string buffer = DriverBuffer(body);
    const std::size_t blocksBefore = allocator_.BlocksInUse();
    ExchangeReply* reply = nullptr;
    const HRESULT result =
        transceiver->Transceive(reinterpret_cast<ExchangeRequest*>(buffer.data()), &reply, &allocator_);
    const bool fromAllocator = reply != nullptr && allocator_.DidAlloc(reply) == 1;
    const auto left =
        static_cast<long>(allocator_.BlocksInUse()) - static_cast<long>(blocksBefore) - (fromAllocator ? 1 : 0);
    if (left > 0) {
      Fail(&plugin.replyBlocks,
           what + ": " + std::to_string(left) + " block(s) of the allocator left in use besides the reply");
    }
    if (reply == nullptr) {
      if (!open) return false;
      Fail(&plugin.openReplies, Failed(result) ? what + " failed with " + ResultText(result) +
                                                     " and no reply; name an item the plug-ins serve"
                                               : what + " succeeded without a reply; the module answers E_UNEXPECTED");
      return false;
    }
    if (!fromAllocator) {
      Fail(&plugin.replyBlocks, what +
                                    ": the reply is not a block of the allocator passed in; the module never "
                                    "writes it" +
                                    std::string(open ? " and answers E_UNEXPECTED" : ""));
      return false;
    }
    bool accepted = CheckReplyBlock(plugin, what, reply, open);
    allocator_.Free(reply);
    return accepted;
  }

  bool CheckReplyBlock(PluginUnderCheck& plugin, const std::string& what, ExchangeReply* reply, bool open) {
    const ULONG room = allocator_.GetSize(reply);
    if (room < sizeof(std::uint32_t)) {
      Fail(&plugin.replyBlocks,
           what + ": the reply's block of " + std::to_string(room) + " bytes cannot hold its size field");
      return false;
    }
    const std::uint32_t size = ReadField32(reply, kReplySizeOffset);
    const std::uint32_t smallest = open ? static_cast<std::uint32_t>(kReplyHeaderSize) : kSmallestRelayReply;
    bool accepted = true;
    if (size < smallest) {
      Fail(open ? &plugin.openReplies : &plugin.replyBlocks,
           what + ": the reply's size is " + std::to_string(size) + ", less than " + std::to_string(smallest) +
               (open ? "; the module answers E_UNEXPECTED" : "; the module sends nothing"));
      accepted = false;
    }
    if (size > room) {
      Fail(&plugin.replyBlocks, what + ": the reply's size " + std::to_string(size) + " reaches past its block of " +
                                    std::to_string(room) + " bytes; the module never writes it");
      accepted = false;
    }
    if (!open || !accepted) return accepted;
    const std::uint32_t version = ReadField32(reply, kReplyVersionOffset);
    if (!plugin.versionKnown) {
      plugin.openReplies.notes.push_back(what + ": version " + Hex(version) + " not compared, none was reported");
    } else if (version != plugin.version) {
      Fail(&plugin.openReplies, what + ": the reply carries version " + Hex(version) +
                                    ", GetServerItemVersion reported " + Hex(plugin.version) +
                                    "; the module answers SRV_E_VERSION_MISMATCH");
      accepted = false;
    }
    return accepted;
  }

  // The transceiver holds the one reference the module got; COM's rules on
  // QueryInterface and the counts follow, and the last Release ends it.
  void CheckReferences(PluginUnderCheck& plugin, IItemTransceiver* transceiver, const std::string& what) {
    CaseReport& report = plugin.references;
    void* object = nullptr;
    const HRESULT asked = transceiver->QueryInterface(kUnknownIid, &object);
    if (Succeeded(asked) || object != nullptr) {
      Fail(&report, what + ": QueryInterface for an unknown interface gave " + ResultText(asked) +
                        (object != nullptr ? " and a pointer" : "") + "; E_NOINTERFACE and null are due");
      if (Succeeded(asked) && object != nullptr) static_cast<IUnknown*>(object)->Release();
    }
    object = nullptr;
    if (Failed(transceiver->QueryInterface(IID_IUnknown, &object)) || object == nullptr) {
      Fail(&report, what + ": QueryInterface for IID_IUnknown fails");
    } else if (const ULONG count = static_cast<IUnknown*>(object)->Release(); count != 1) {
      Fail(&report,
           what + ": after QueryInterface for IID_IUnknown, Release returned " + std::to_string(count) + ", not 1");
    }
    if (const ULONG count = transceiver->AddRef(); count != 2) {
      Fail(&report, what + ": AddRef on the module's one reference returned " + std::to_string(count) + ", not 2");
    }
    if (const ULONG count = transceiver->Release(); count != 1) {
      Fail(&report, what + ": Release after AddRef returned " + std::to_string(count) + ", not 1");
    }
    if (const ULONG count = transceiver->Release(); count != 0) {
      Fail(&report, what + ": the module's one Release returned " + std::to_string(count) +
                        ", not 0: the transceiver outlives it");
    }
  }

  void FinishOpenCases(PluginUnderCheck& plugin) {
    // The two arrays are matched by index, so their order must stay the same.
    CaseReport* cases[] = {&plugin.openReplies, &plugin.replyBlocks, &plugin.references};
    const char* names[] = {"open replies", "reply blocks", "references"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      // These reports are filled during the opens without passing through Begin, so they get their
      // name and subject here.
      cases[i]->name = names[i];
      cases[i]->subject = plugin.fileName;
      if (plugin.opens == 0) Skip(cases[i], "no --open name went to this plug-in");
    }
    if (plugin.openReplies.verdict == Verdict::kPass && !plugin.opened.empty()) {
      std::string names;
      // The separator depends on whether anything has been added yet: a and b give "a", "b".
      for (const std::string& name : plugin.opened) names += (names.empty() ? "\"" : ", \"") + name + "\"";
      plugin.openReplies.notes.push_back("opened " + names);
    }
    // Moves the reports out of the record, so this method may run once per plug-in and only after
    // the last open.
    for (CaseReport* report : cases) Emit(std::move(*report));
  }

  template <typename Key, typename Hash, typename Describe>
  void CheckMap(CaseReport* report, const char* mapName, const ChainedMap<Key>& map, Hash hash, Describe describe) {
    std::int32_t reachable = 0;
    if (map.entryCount != 0 && map.buckets == nullptr) Fail(report, std::string(mapName) + ": entries but no buckets");
    for (std::uint32_t b = 0; map.buckets != nullptr && b < map.bucketCount; ++b) {
      for (auto* entry = map.buckets[b]; entry != nullptr; entry = entry->nextEntry) {
        ++reachable;
        if (entry->hash % map.bucketCount != b) {
          Fail(report,
               std::string(mapName) + ": an entry lies in bucket " + std::to_string(b) + ", not in that of its hash");
        }
        if (entry->key != nullptr && entry->hash != hash(entry->key)) {
          Fail(report, std::string(mapName) + ": " + describe(entry->key) + " is stored under hash " +
                           Hex(entry->hash) + ", the kit's gives " + Hex(hash(entry->key)) +
                           "; other plug-ins will not find it (Server/RegistryLookup.h)");
        }
      }
    }
    if (reachable != map.entryCount) {
      Fail(report, std::string(mapName) + ": entryCount is " + std::to_string(map.entryCount) + ", but " +
                       std::to_string(reachable) + " entries are reachable");
    }
  }

  // What the plug-ins left in the registry keeps the maps' invariants and the
  // kit's hashes; then the registry is emptied, as before the item server
  // unloads the plug-ins.
  void CheckRegistry() {
    CaseReport report = Begin("registry", "both plug-ins");
    // Both maps go through the same walk and differ in the hash function and in how a key is
    // described.
    CheckMap(&report, "named map", registry_.namedObjectMap, HashRegistryName,
             [](BSTR name) { return "the name \"" + NameText(name) + "\""; });
    CheckMap(&report, "object map", registry_.objectMap, HashRegistryKey,
             [](IUnknown* key) { return "the key " + PointerText(key); });
    if (report.verdict == Verdict::kPass) {
      report.notes.push_back(std::to_string(registry_.namedObjectMap.entryCount) + " named and " +
                             std::to_string(registry_.objectMap.entryCount) + " keyed entries");
    }
    // Comes after the checks, which need the entries in place, and while both libraries are still
    // loaded, so that releasing an object can run its code.
    registry_.ReleaseAll();
    Emit(std::move(report));
  }

  void CheckUnload(PluginUnderCheck& plugin) {
    CaseReport report = Begin("unload", plugin.fileName);
    if (!plugin.library) {
      Skip(&report, "never loaded");
      return Emit(std::move(report));
    }
    // Drops the handle taken in CheckExports. The symbol names were read into the record earlier
    // and remain usable for the explanation below.
    plugin.library.Reset();
    // A module that can still be found by its file name was not unmapped, so something besides
    // this handle holds it.
    if (GetModuleHandleA(plugin.fileName) != nullptr) {
      std::set<std::string> names;  // both tables list them
      for (const SharedObjectSymbol& symbol : plugin.symbols) {
        if (symbol.gnuUnique) names.insert(symbol.name);
      }
      std::string unique;
      std::size_t count = 0;
      for (const std::string& name : names) {
        // The counter moves on for every name, listed or not: with five names, three are written
        // out and the rest become "and 2 more".
        if (count++ < kMostListed) unique += (unique.empty() ? "" : ", ") + name;
      }
      if (count > kMostListed) unique += " and " + std::to_string(count - kMostListed) + " more";
      // Unique symbols are known to pin a library on this platform, so they are named as the cause
      // if there are any. Without them the note points to threads or to further libraries.
      Fail(&report, count != 0 ? "still loaded after FreeLibrary: its GNU unique symbols (" + unique +
                                     ") keep it; build it with -fno-gnu-unique, as kobsrv_add_plugin does"
                               : std::string("still loaded after FreeLibrary: a thread of its own, or a library it "
                                             "loaded, keeps it"));
    }
    Emit(std::move(report));
  }

  const PluginCheckOptions& options_;
  const std::function<void(const CaseReport&)>& report_;
  std::vector<CaseReport> reports_;
  // Both plug-ins are declared ahead of the registry and the allocator, so they are destroyed
  // after them. If Run is cut short by an exception, the libraries outlast the registry.
  PluginUnderCheck firstChance_{kFirstChanceFileName, kFirstChanceVersionName, true};
  PluginUnderCheck native_{kNativeFileName, kNativeVersionName, false};
  // Lent to every GetServerItemTransceiver call, as the item server's is.
  CItemRegistry registry_;
  // One allocator serves all opens, which is why CheckOpen and Exchange compare differences and
  // not totals.
  CCheckingMalloc allocator_;
};

}  // namespace

std::vector<CaseReport> RunPluginCheck(const PluginCheckOptions& options,
                                       const std::function<void(const CaseReport&)>& report) {
  // The checker is a temporary that lives to the end of this statement, so its references to the
  // two arguments remain valid throughout.
  return CPluginCheck(options, report).Run();
}

std::string FormatCaseReport(const CaseReport& report) {
  const char* verdict = report.verdict == Verdict::kPass ? "PASS" : report.verdict == Verdict::kFail ? "FAIL" : "SKIP";
  char line[160];
  // The name is padded to 13 characters, one more than the longest names such as "capabilities",
  // so the subjects line up in a column.
  std::snprintf(line, sizeof line, "%s  %-13s %s\n", verdict, report.name.c_str(), report.subject.c_str());
  std::string text = line;
  // Notes are appended to the string directly and so are not bound by the size of the line buffer.
  for (const std::string& note : report.notes) text += "      " + note + "\n";
  return text;
}
