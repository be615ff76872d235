#include "tools/RegTool.h"

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <CLI/CLI.hpp>

#include "platform/ExitCodes.h"
#include "platform/ProductVersion.h"
#include "platform/RegistryFile.h"
#include "platform/RegistryStore.h"
#include "tools/RegValueText.h"

namespace {

constexpr int kSuccess = kobsrv::kExitSuccess;
constexpr int kFailure = kobsrv::kExitFailure;  // no such key or value, a value that exists already
constexpr int kUsage = kobsrv::kExitUsage;      // a bad key, type, data or name, a bad command line
constexpr int kFile = kobsrv::kExitLocalFile;   // the registry file or the .reg file cannot be read or written

constexpr char kExitHelp[] =
    "\nExit status: 0 done, 1 no such key or value (or the value exists already), 2 bad command line, key, "
    "type or data, 7 a file (the registry, the .reg file) cannot be read or written.\n";

// One set of fields serves the subcommands, so a field's meaning depends on the command: force is
// -f for add and delete but -y for export, and file is read by import and written by export.
struct Options {
  std::string registry;  // the file; empty: the default place
  std::string key;
  std::string valueName;
  bool defaultValue = false;
  bool allValues = false;
  std::string type = "REG_SZ";
  std::string data;
  bool force = false;
  bool recursive = false;
  std::string file;
};

class CRegCommand {
 public:
  CRegCommand(const Options& options, std::ostream& out, std::ostream& err) : options_(options), out_(out), err_(err) {}

  // Type, data and name are checked before Change is called, so a bad argument ends with kUsage
  // without the file being locked or read.
  int Add() {
    std::string key;
    if (!KeyArgument(&key)) return kUsage;
    RegistryValue value;
    // Without a name or --ve only the key is made, and -t and -d are ignored.
    const bool withValue = options_.defaultValue || !options_.valueName.empty();
    if (withValue) {
      DWORD type = REG_NONE;
      std::string problem;
      if (!ParseTypeName(options_.type, &type))
        return Fail("unknown type " + options_.type + " (REG_SZ, REG_DWORD or REG_BINARY)", kUsage);
      if (!ParseValueData(type, options_.data, &value, &problem)) return Fail(problem, kUsage);
      value.name = options_.defaultValue ? std::string() : options_.valueName;
      if (!NameIsPrintable(value.name)) return Fail("value names cannot hold control characters", kUsage);
    }
    return Change([&](CRegistryStore& store) {
      RegistryKey& target = store.EnsureKey(key);
      if (!withValue) return true;
      if (CRegistryStore::FindValue(target, value.name) != nullptr && !options_.force) {
        return Fail("the value exists already; add -f to replace it"), false;
      }
      // Change calls the edit at most once, so the captured value can be moved out.
      CRegistryStore::SetValue(target, std::move(value));
      return true;
    });
  }

  // Three cases: with no value option the key goes with its sub-keys, --va empties the key but
  // keeps it, and -v or --ve removes one value. When --va is given along with a name, --va wins.
  int Delete() {
    std::string key;
    if (!KeyArgument(&key)) return kUsage;
    return Change([&](CRegistryStore& store) {
      if (!store.KeyExists(key)) return Fail("no such key: " + key), false;
      const bool oneValue = options_.defaultValue || !options_.valueName.empty();
      if (!oneValue && !options_.allValues) return store.DeleteKey(key);
      RegistryKey& target = store.EnsureKey(key);
      if (options_.allValues) {
        target.values.clear();
        return true;
      }
      const std::string name = options_.defaultValue ? std::string() : options_.valueName;
      if (!CRegistryStore::DeleteValue(target, name)) return Fail("no such value in " + key), false;
      return true;
    });
  }

  // Takes no lock: a change renames a new file into place, so a reader gets either the old
  // contents or the new.
  int Query() {
    std::string key;
    CRegistryStore store;
    if (!KeyArgument(&key)) return kUsage;
    if (!Load(&store)) return kFile;
    if (!store.KeyExists(key)) return Fail("no such key: " + key);
    const bool oneValue = options_.defaultValue || !options_.valueName.empty();
    if (oneValue) {
      const RegistryKey* found = store.FindKey(key);
      const std::string name = options_.defaultValue ? std::string() : options_.valueName;
      // A key without an entry of its own has no values, so a null from FindKey ends like a
      // missing value.
      const RegistryValue* value = found ? CRegistryStore::FindValue(*found, name) : nullptr;
      if (value == nullptr) return Fail("no such value in " + key);
      out_ << "\n" << found->path << "\n" << FormatQueryLine(*value) << "\n\n";
      return kSuccess;
    }
    ShowKey(store, key);
    if (options_.recursive) {
      for (const RegistryKey* below : store.Subtree(key)) {
        // The subtree can hold the key itself, which is already shown; the paths below it are
        // longer.
        if (below->path.size() > key.size()) ShowKey(store, below->path);
      }
    } else {
      for (const std::string& child : Children(store, key)) out_ << child << "\n";
      out_ << "\n";
    }
    return kSuccess;
  }

  // The .reg file is read whole before Change, so an unreadable one fails early and the lock is
  // not held during the reading. If Apply fails, the store is dropped unsaved and the registry
  // file keeps its contents.
  int Import() {
    std::ifstream in(options_.file, std::ios::binary);
    if (!in) return Fail("cannot read " + options_.file, kFile);
    std::ostringstream text;
    text << in.rdbuf();
    return Change([&](CRegistryStore& store) {
      std::string problem;
      if (!store.Apply(text.str(), options_.file, &problem)) return Fail(problem, kFile), false;
      return true;
    });
  }

  int Export() {
    std::string key;
    CRegistryStore store;
    if (!KeyArgument(&key)) return kUsage;
    if (!Load(&store)) return kFile;
    if (!store.KeyExists(key)) return Fail("no such key: " + key);
    if (!options_.force && std::ifstream(options_.file).good()) {
      return Fail(options_.file + " exists already; add -y to replace it", kFile);
    }
    CRegistryStore part;
    // The entries keep their full paths, so importing the exported file puts the keys back in the
    // same place.
    for (const RegistryKey* below : store.Subtree(key)) part.EnsureKey(below->path).values = below->values;
    std::string problem;
    if (!SaveRegistryFile(options_.file, part, &problem)) return Fail(problem, kFile);
    return kSuccess;
  }

 private:
  // Reports `message`; returns `status` and remembers it, so that an edit
  // that fails inside Change ends with the status of its cause.
  int Fail(const std::string& message, int status = kFailure) {
    err_ << "kobsrv-reg: " << message << "\n";
    status_ = status;
    return status;
  }

  static bool NameIsPrintable(const std::string& name) {
    for (char c : name) {
      // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would be
      // negative there and be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    }
    return true;
  }

  // Writes the canonical path to *key, which the commands use from then on instead of
  // options_.key. On false the message is already printed, and the callers return kUsage
  // themselves.
  bool KeyArgument(std::string* key) {
    if (CRegistryStore::CanonicalKeyPath(options_.key, key)) return true;
    Fail("bad key " + options_.key + " (keys begin with HKCU, HKCR, HKEY_CURRENT_USER or HKEY_CLASSES_ROOT)");
    return false;
  }

  // A path given with --registry wins over the default place; an empty result means that no
  // default could be found.
  bool RegistryPath(std::string* path) {
    *path = options_.registry.empty() ? GetRegistryFilePath() : options_.registry;
    if (!path->empty()) return true;
    Fail("no registry file: set KOBSRV_REGISTRY or HOME, or give --registry", kUsage);
    return false;
  }

  bool Load(CRegistryStore* store) {
    std::string path;
    std::string problem;
    if (!RegistryPath(&path)) return false;
    if (!LoadRegistryFile(path, store, &problem)) return Fail(problem, kFile), false;
    return true;
  }

  // Read, change and write the file as one step under its lock.
  int Change(const std::function<bool(CRegistryStore&)>& edit) {
    std::string path;
    std::string problem;
    if (!RegistryPath(&path)) return kUsage;
    CRegistryFileLock lock;
    // The lock comes before the load. Otherwise two changes at once could start from the same
    // contents, and the later save would undo the earlier one.
    if (!lock.Acquire(path, &problem)) return Fail(problem, kFile);
    CRegistryStore store;
    if (!LoadRegistryFile(path, &store, &problem)) return Fail(problem, kFile);
    // Returning before the save leaves the file as it was, whatever the edit has already done to
    // the store.
    if (!edit(store)) return status_;
    if (!SaveRegistryFile(path, store, &problem)) return Fail(problem, kFile);
    return kSuccess;
  }

  // The keys directly below `key`, each once, in file order.
  static std::vector<std::string> Children(const CRegistryStore& store, const std::string& key) {
    std::vector<std::string> children;
    for (const RegistryKey* below : store.Subtree(key)) {
      if (below->path.size() <= key.size()) continue;
      // The search starts behind the backslash that follows the key. For the key
      // HKEY_CURRENT_USER\Software (26 characters) and the path
      // HKEY_CURRENT_USER\Software\Velmora\A it starts at 27 and finds the backslash at 34, which
      // leaves HKEY_CURRENT_USER\Software\Velmora. For a direct child nothing is found, and substr
      // takes the whole path.
      const std::size_t end = below->path.find('\\', key.size() + 1);
      std::string child = below->path.substr(0, end);
      bool seen = false;
      // Several keys below one child give the same prefix; the spelling met first is kept.
      for (const std::string& c : children) seen = seen || CRegistryStore::SamePath(c, child);
      if (!seen) children.push_back(child);
    }
    return children;
  }

  void ShowKey(const CRegistryStore& store, const std::string& key) {
    const RegistryKey* found = store.FindKey(key);
    // A key without an entry of its own is shown under the path passed in, with no values.
    out_ << "\n" << (found ? found->path : key) << "\n";
    if (found) {
      for (const RegistryValue& value : found->values) out_ << FormatQueryLine(value) << "\n";
    }
  }

  const Options& options_;
  std::ostream& out_;
  std::ostream& err_;
  // Starts as kFailure, so an edit that returns false without calling Fail still ends with a
  // failure status.
  int status_ = kFailure;
};

// Shared by add, query and delete, so the check after parsing that refuses -v together with --ve
// covers all three.
void AddValueOptions(CLI::App* command, Options* options) {
  command->add_option("-v", options->valueName, "the value's name");
  command->add_flag("--ve", options->defaultValue, "the default (unnamed) value");
}

}  // namespace

int RunRegTool(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  Options options;
  CLI::App app{"Reads and writes the KOBSrv registry file (a .reg text file)."};
  app.name("kobsrv-reg");
  // Exactly one subcommand is allowed, which is why they can all bind to the same Options.
  app.require_subcommand(1);
  app.footer(kExitHelp);
  app.set_version_flag("--version", VersionLine("kobsrv-reg"), "print the version and exit");
  app.add_option("--registry", options.registry,
                 "the registry file (default: $KOBSRV_REGISTRY, else $XDG_CONFIG_HOME/kobsrv/registry.reg, "
                 "else ~/.config/kobsrv/registry.reg)");

  CLI::App* add = app.add_subcommand("add", "Add a key, or set a value in it");
  add->add_option("key", options.key, "the key, e.g. HKCU\\Software\\Velmora (made when missing)")->required();
  AddValueOptions(add, &options);
  add->add_option("-t", options.type, "REG_SZ (default), REG_DWORD or REG_BINARY");
  add->add_option("-d", options.data, "the data: text, a number, or hexadecimal digits");
  add->add_flag("-f", options.force, "replace an existing value");

  CLI::App* query = app.add_subcommand("query", "Show a key's values and sub-keys, or one value");
  query->add_option("key", options.key, "the key to show, e.g. HKCU\\Software\\Velmora")->required();
  AddValueOptions(query, &options);
  query->add_flag("-s", options.recursive, "all keys below, with their values");

  CLI::App* remove = app.add_subcommand("delete", "Delete a key with its sub-keys, or values");
  remove->add_option("key", options.key, "the key to delete, or to delete values of")->required();
  AddValueOptions(remove, &options);
  remove->add_flag("--va", options.allValues, "all values of the key");
  remove->add_flag("-f", options.force, "accepted for compatibility; nothing is asked");

  CLI::App* import = app.add_subcommand("import", "Merge a .reg file into the registry");
  import->add_option("file", options.file, "the .reg file to merge")->required();

  CLI::App* exportKey = app.add_subcommand("export", "Write a key and its sub-keys to a .reg file");
  exportKey->add_option("key", options.key, "the key to write, with everything below it")->required();
  exportKey->add_option("file", options.file, "the .reg file to write")->required();
  exportKey->add_flag("-y", options.force, "replace an existing file");

  // The usage line names the tool, not the path it was started by.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // CLI11 takes the arguments of a vector from its back, so they are passed in reverse order.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // --help and --version end with 0, every usage error with 2, whatever the parser's own number.
    if (app.get_subcommands().empty() && !app.remaining().empty() && app.remaining().front()[0] != '-') {
      // No subcommand matched and the first word left over is not an option, so it is reported as
      // a mistyped command in place of the parser's own message.
      err << "kobsrv-reg: unknown command '" << app.remaining().front()
          << "' (add, query, delete, import or export; --help lists them)\n";
      return kUsage;
    }
    // The parser's output is caught in strings, so that help goes to out and errors get the tool's
    // prefix.
    std::ostringstream help;
    std::ostringstream problem;
    const int code = app.exit(e, help, problem);
    out << help.str();
    std::string text = problem.str();
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // Joins a message of several lines into one: "a", newline, "b" becomes "a; b". Newlines at the
    // end are removed first, so no "; " is left hanging.
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos;) text.replace(at, 1, "; ");
    if (!text.empty()) err << "kobsrv-reg: " << text << "\n";
    return code == 0 ? kSuccess : kUsage;
  }
  if (options.defaultValue && !options.valueName.empty()) {
    err << "kobsrv-reg: give -v or --ve, not both\n";
    return kUsage;
  }
  CRegCommand command(options, out, err);
  if (add->parsed()) return command.Add();
  if (query->parsed()) return command.Query();
  if (remove->parsed()) return command.Delete();
  if (import->parsed()) return command.Import();
  // One subcommand was parsed and it was none of the four above, so it is export.
  return command.Export();
}
