// kobsrv-plugin-check: loads the pair of item plug-ins in one folder the way
// the item server does, drives them the way the module does, and runs the
// conformance cases on them: exports, versions, capabilities, open replies,
// reply blocks, reference counts, the registry and unloading. Each case ends in a verdict
// with a line for each fault found.
#pragma once

#include <functional>
#include <string>
#include <vector>

// How the check frames the requests it sends.
enum class RequestFraming {
  kModule,     // the module's 20-byte header, then the name or a text
  kReference,  // the reference item protocol of docs/protocol.md
};

struct PluginCheckOptions {
  std::string pluginDirectory;
  // Items that must open; each goes to the plug-in that CanOpenFile picks.
  std::vector<std::string> openNames;
  RequestFraming framing = RequestFraming::kModule;
};

enum class Verdict { kPass, kFail, kSkip };

struct CaseReport {
  std::string name;     // "exports", "version", ...
  std::string subject;  // the plug-in's file name, or "both plug-ins"
  Verdict verdict = Verdict::kPass;
  std::vector<std::string> notes;  // the faults, or why it was skipped
};

// Runs every case, handing each report to `report` as soon as it ends (a
// plug-in that crashes the check leaves the reports before it). Returns the
// reports in that order.
std::vector<CaseReport> RunPluginCheck(const PluginCheckOptions& options,
                                       const std::function<void(const CaseReport&)>& report);

// "PASS  exports       ZorvelSrvItem.dll", then one indented line per note.
std::string FormatCaseReport(const CaseReport& report);
