// kobsrv-host as an operator meets it: exit statuses, --version, --help,
// the forms of --listen, --check, the lines it names its places in, and
// SIGUSR1 for log rotation. Every test runs the real binary. Run by root, the
// hosts that load a module are given --run-as-root (the tests have no user to
// become); LeaveRootTest covers leaving root.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "client/ExchangeClient.h"
#include "client/ServerUrl.h"
#include "platform/ProductVersion.h"
#include "tests/fixtures/ScopedTempDir.h"
#include "tests/host/support/HostProcess.h"
#include "tests/host/support/HttpClient.h"
#include "tests/host/support/TestCertificates.h"

namespace {

// Goes by the effective user, and gives an empty list for an ordinary one, so callers can append
// it without asking.
std::vector<std::string> RootOption() {
  if (geteuid() == 0) return {"--run-as-root"};
  return {};
}

std::string ProbeModule() { return CHostProcess::BinDir() + "/HostProbe.dll"; }

// A host run with `args` alone, which is expected to exit by itself.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};
Outcome RunHost(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {}) {
  CHostProcess::Launch launch{std::move(args), std::move(env)};
  // Keeps the serving options, such as a default --listen, out of the command line, so that the
  // arguments under test stand alone.
  launch.serve = false;
  Outcome outcome;
  outcome.status = CHostProcess::RunToExit(launch, outcome.err, outcome.out);
  return outcome;
}

// The folder the host takes for temporary files when --temp-dir is not given.
std::string TempDirectoryOfTests() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return tmp && *tmp ? tmp : "/tmp";
}

// Text without a newline comes back whole, since substr takes npos as "to the end".
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A port on 127.0.0.1 held by a socket of the test, listening.
class CHeldPort {
 public:
  // The address asks for port 0, so the kernel picks a free port and getsockname tells which. If
  // any call fails, port_ stays 0, which the user of the class has to check.
  CHeldPort() {
    // Close-on-exec keeps the socket out of the host processes the tests start, so the port is
    // free again as soon as this object is gone.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 && listen(fd_, 1) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~CHeldPort() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor a second time.
  CHeldPort(const CHeldPort&) = delete;
  CHeldPort& operator=(const CHeldPort&) = delete;
  unsigned short Port() const { return port_; }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

TEST(HostCommandLineTest, ExitStatusesTellUsageAndConfigurationFromFailuresWhileRunning) {
  CScopedTempDir dir;
  dir.Write("users", "not a users line\n");
  dir.Write("empty-users", "");
  CHeldPort held;
  ASSERT_NE(held.Port(), 0);
  const std::string taken = "127.0.0.1:" + std::to_string(held.Port());
  std::vector<std::string> root = RootOption();
  // Adds --run-as-root where needed. Cases that end before a module is loaded are listed without
  // it.
  auto asRoot = [&](std::vector<std::string> args) {
    args.insert(args.end(), root.begin(), root.end());
    return args;
  };
  auto withModule = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--module", ProbeModule()});
    return asRoot(std::move(args));
  };
  // Status 2 stands for a command line or configuration that cannot be used, and 1 for a sound one
  // whose start failed. Cases without --module are settled before one is needed.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string shows;  // in the error output; for status 0, the first line of the standard output
  } cases[] = {
      {{"--version"},
       0,
       std::string("kobsrv-host ") + ProjectVersion() + " (KOBSrv.dll " + ProjectVersion() +
           ", extension interface 4.0)"},
      {{"--help"}, 0, "Serves one web-server extension module over HTTP/1.1."},
      {{"passwd", "--help"},
       0,
       "Adds a user to a users file, or sets a user's password. The password is read "
       "from KOBSRV_PASSWORD when set, else asked on the terminal."},
      {{"--bogus"},
       2,
       "kobsrv-host: error: The following argument was not expected: --bogus; Run with --help for more "
       "information."},
      {{"frobnicate"},
       2,
       "kobsrv-host: error: The following argument was not expected: frobnicate; Run with --help for more "
       "information."},
      {{"--threads", "0"},
       2,
       "kobsrv-host: error: --threads: Value 0 not in range 1 to 1024; Run with --help for more information."},
      {{"--listen", "example.org:80"},
       2,
       "kobsrv-host: error: --listen: 'example.org' is not a numeric IP address (nor localhost)"},
      {{"passwd", dir.File("new-users"), "a:b"},
       2,
       "kobsrv-host passwd: error: 'a:b' is not a valid user name (no ':', no spaces)"},
      {withModule({"--listen", "127.0.0.1:0", "--users", dir.File("users")}), 2,
       "kobsrv-host: error: " + dir.File("users") + ":1: expected NAME:HASH"},
      {withModule({"--listen", "127.0.0.1:0", "--users", dir.File("empty-users")}), 2,
       "kobsrv-host: error: " + dir.File("empty-users") + ": no user; add one with kobsrv-host passwd"},
      {withModule({"--listen", "127.0.0.1:0", "--tls-cert", dir.File("none.pem"), "--tls-key", dir.File("none.pem")}),
       2, "kobsrv-host: error: --tls-cert " + dir.File("none.pem")},
      {withModule({"--listen", "127.0.0.1:0", "--access-log", dir.File("no/such/folder/access.log")}), 2,
       "kobsrv-host: error: cannot open the access log " + dir.File("no/such/folder/access.log") +
           ": No such file or directory"},
      {asRoot({"--module", dir.File("none.dll"), "--listen", "127.0.0.1:0"}), 2,
       "kobsrv-host: error: cannot load the module " + dir.File("none.dll") + ": "},
      // Another process holds the port: the configuration is sound, the start failed.
      {withModule({"--listen", taken}), 1, "kobsrv-host: error: cannot listen on " + taken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    Outcome outcome = RunHost(c.args);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    // A success is judged by its first output line, which must match exactly. The checks below are
    // for errors and do not apply to it.
    if (c.status == 0) {
      EXPECT_EQ(FirstLine(outcome.out), c.shows) << outcome.out;
      continue;
    }
    // Looks for a part and not the whole, because a message can go on with the reason given by a
    // library or the system, as after "cannot load the module".
    EXPECT_TRUE(Contains(outcome.err, c.shows)) << outcome.err;
    // Each line on the error output carries the host's name and its level, and one is the error.
    std::istringstream lines(outcome.err);
    // The prefix has no colon, so that it also fits the lines of the subcommand, which begin with
    // "kobsrv-host passwd:".
    for (std::string line; std::getline(lines, line);) EXPECT_TRUE(line.rfind("kobsrv-host", 0) == 0) << line;
    EXPECT_TRUE(Contains(outcome.err, ": error: ")) << outcome.err;
  }
}

// Every KOBSRV_ variable that the host, the module or the plug-ins read is
// in --help, found in the sources so that a new one cannot be left out.
TEST(HostCommandLineTest, HelpListsEveryVariableTheServerSideReads) {
  std::set<std::string> read;
  // Matches a complete string literal only, quotes included. A name that is pieced together, or
  // stands inside a longer literal, is not found, so the sources have to spell each variable out
  // in one literal.
  const std::regex name("\"(KOBSRV_[A-Z0-9_]+)\"");
  // The tests folder is not among these, so variables named only there need no line in the help.
  for (const char* folder : {"platform", "framework", "errlog", "Server", "service", "module", "plugins", "host"}) {
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(std::string(KOBSRV_SOURCE_DIR) + "/" + folder)) {
      const std::string extension = entry.path().extension().string();
      if (extension != ".cpp" && extension != ".h") continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      const std::string source = text.str();
      // The iterators point into the text they search, so it has to be a named string that
      // outlives the loop. Group 1 is the name without its quotes.
      for (std::sregex_iterator it(source.begin(), source.end(), name), end; it != end; ++it) read.insert((*it)[1]);
    }
  }
  // With an empty set the loop over the names would pass without having checked anything.
  ASSERT_GE(read.size(), 10u) << "the sources were not found";
  Outcome help = RunHost({"--help"});
  ASSERT_EQ(help.status, 0);
  // The newline before the name and the space after it make the match exact: a line for
  // KOBSRV_ITEM_ROOT would not do for a variable called KOBSRV_ITEM.
  for (const std::string& variable : read) {
    // One line of its own each, the name first.
    EXPECT_TRUE(Contains(help.out, "\n  " + variable + " ")) << variable;
  }
  for (const char* part : {"Subcommands:\n  passwd ", "Exit status: 0", "1 failed while running", "2 bad command line",
                           "a bare PORT, which means 127.0.0.1:PORT", "Usage: kobsrv-host [OPTIONS] [SUBCOMMAND]"})
    EXPECT_TRUE(Contains(help.out, part)) << part;
}

TEST(HostCommandLineTest, ListenFormsReachTheLoopbackAddress) {
  struct Case {
    const char* listen;
    const char* listening;  // the start of the host's line
  } cases[] = {
      {"0", "listening on 127.0.0.1:"},
      {"localhost:0", "listening on 127.0.0.1:"},
      {"127.0.0.1:0", "listening on 127.0.0.1:"},
      {"[::1]:0", "listening on [::1]:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listen);
    CHostProcess host;
    std::string error;
    CHostProcess::Launch launch{{"--listen", c.listen}, {}};  // after the default --listen, so it wins
    // Only the IPv6 case may be passed over, and only for this one message. Any other failure to
    // start ends the test.
    if (!host.Start(launch, error)) {
      if (std::string(c.listen).front() == '[' && Contains(error, "Cannot assign requested address"))
        continue;  // no IPv6 here
      FAIL() << error;
    }
    // Compares the beginning only, since port 0 lets the system choose the number that follows.
    EXPECT_EQ(host.ListeningLine().rfind(c.listening, 0), 0u) << host.ListeningLine();
    // Fetch gets a port and no address, so the IPv6 case is judged by the host's line alone.
    if (std::string(c.listening).find("127.0.0.1") != std::string::npos) {
      HttpResponse response = Fetch(host.Port(), CHttpClient::Request("GET", "/KOBSrv.dll"));
      EXPECT_EQ(response.status(), 200u);
    }
    EXPECT_EQ(host.Stop(), 0) << host.ErrorOutput();
  }
}

TEST(HostCommandLineTest, CheckLoadsAndTerminatesTheModuleAndServesNothing) {
  CScopedTempDir dir;
  TestCertificates certificates;
  std::string error;
  ASSERT_TRUE(MakeTestCertificates(dir.File("tls"), certificates, error)) << error;
  const std::string users = dir.File("users");
  // The users file is made by the host's own passwd command, so the check reads the format which
  // that command writes.
  Outcome made = RunHost({"passwd", users, "alice"}, {{"KOBSRV_PASSWORD", "secret"}});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string record = dir.File("record");
  // Ports below 1024 are normally closed to ordinary users on Linux, so a check that tried to
  // listen on port 1 would fail for them.
  std::vector<std::string> args{"--check",
                                "--module",
                                ProbeModule(),
                                "--listen",
                                "127.0.0.1:1",
                                "--tls-cert",
                                certificates.certFile,
                                "--tls-key",
                                certificates.keyFile,
                                "--users",
                                users,
                                "--access-log",
                                dir.File("access.log")};
  for (const std::string& option : RootOption()) args.push_back(option);
  Outcome checked = RunHost(args, {{"KOBSRV_PROBE_RECORD", record}, {"KOBSRV_ITEM_ROOT", dir.Path()}});
  ASSERT_EQ(checked.status, 0) << checked.err;
  // The host prints the module's path in normalized form, so the expected path must have any "."
  // and ".." parts removed too.
  const std::string module = std::filesystem::path(ProbeModule()).lexically_normal().string();
  // The whole output is compared, which fixes the order of the checks and shows that no listening
  // line is among them.
  EXPECT_EQ(checked.out,
            "kobsrv-host: options: ok\n"
            "kobsrv-host: access log " +
                dir.File("access.log") +
                ": ok\n"
                "kobsrv-host: TLS certificate " +
                certificates.certFile + " and key " + certificates.keyFile +
                ": ok\n"
                "kobsrv-host: users file " +
                users +
                ": ok\n"
                "kobsrv-host: temporary folder " +
                TempDirectoryOfTests() +
                ": ok\n"
                "kobsrv-host: module " +
                module +
                ": \"Host probe\", extension version 4.0, terminated: ok\n"
                "kobsrv-host: the configuration is fine; nothing was served\n");
  // The module was loaded and told to end, with no begin line between the two.
  EXPECT_EQ(ReadLines(record), (std::vector<std::string>{"version", "terminate"}));
  // The item root is reported on the error output, apart from the list of results.
  EXPECT_TRUE(Contains(checked.err, "kobsrv-host: info: item root " + dir.Path() + "\n")) << checked.err;

  // Each fault ends the check with the status the start would end with, named on the error output.
  dir.Write("bad-users", "alice\n");
  struct Fault {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    const char* mentions;
  } faults[] = {
      {{"--tls-cert", dir.File("none.pem"), "--tls-key", certificates.keyFile}, {}, "none.pem"},
      {{"--users", dir.File("bad-users")}, {}, "bad-users:1: expected NAME:HASH"},
      {{"--module", dir.File("none.dll")}, {}, "cannot load the module"},
      {{}, {{"KOBSRV_PROBE_REFUSE", "1"}}, "refused to start (GetExtensionVersion returned FALSE)"},
      {{"--temp-dir", dir.File("no-such-folder")}, {}, "--temp-dir: cannot create a file in"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.mentions);
    std::vector<std::string> faulty{"--check", "--module", ProbeModule()};
    for (const std::string& option : RootOption()) faulty.push_back(option);
    // The fault's arguments come last, so that a second --module replaces the probe given before
    // it.
    faulty.insert(faulty.end(), f.args.begin(), f.args.end());
    Outcome outcome = RunHost(faulty, f.env);
    EXPECT_EQ(outcome.status, 2) << outcome.err;
    EXPECT_TRUE(Contains(outcome.err, "kobsrv-host: error: ")) << outcome.err;
    EXPECT_TRUE(Contains(outcome.err, f.mentions)) << outcome.err;
    // Checks that passed before the fault may have printed their "ok" lines; only the closing line
    // must be absent.
    EXPECT_FALSE(Contains(outcome.out, "the configuration is fine")) << outcome.out;
  }
}

TEST(HostCommandLineTest, StartNamesModulePluginFolderAndItemRoot) {
  const std::string module = std::filesystem::path(ProbeModule()).lexically_normal().string();
  const std::string folder = std::filesystem::path(module).parent_path().string();
  // The default root is looked for beside the module's folder. canonical resolves the ".." and
  // throws when the folder does not exist, so the build tree has to hold the demo items.
  const std::string demo = std::filesystem::canonical(folder + "/../demo/items").string();
  // In the second case the root does not exist. The host must still start, name the folder as
  // given and add a warning.
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::string root;
    bool warned;
  } cases[] = {
      {{}, demo, false},  // a build tree serves its own copy of the demo items
      {{{"KOBSRV_ITEM_ROOT", "/nonexistent/kobsrv-items"}}, "/nonexistent/kobsrv-items", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    CHostProcess host;
    std::string error;
    ASSERT_TRUE(host.Start({{}, c.env}, error)) << error;
    // Stopped before its output is read, so that the text is complete.
    EXPECT_EQ(host.Stop(), 0);
    const std::string err = host.ErrorOutput();
    // The three lines are searched for as one text, so they must follow each other directly and in
    // this order.
    EXPECT_TRUE(Contains(err, "kobsrv-host: info: module " + module +
                                  "\n"
                                  "kobsrv-host: info: plug-in folder " +
                                  folder +
                                  "\n"
                                  "kobsrv-host: info: item root " +
                                  c.root + "\n"))
        << err;
    // Compares both ways: the warning has to be there for the missing folder and must not appear
    // for the demo items.
    EXPECT_EQ(Contains(err, "kobsrv-host: warning: the item root " + c.root + " is not a folder"), c.warned) << err;
  }
}

// The plug-ins find the item root from where they lie, not from where they
// were built: a copy of the binaries in another tree serves that tree's demo
// items, and the host names the same folder.
TEST(HostCommandLineTest, MovedPluginsServeTheDemoItemsBesideThem) {
  // The host inherits the environment of the test program, where a value set by the caller would
  // override the folder found from the plug-ins' place. The variable stays unset for tests that
  // run later in this process.
  unsetenv("KOBSRV_ITEM_ROOT");
  CScopedTempDir tree;
  namespace fs = std::filesystem;
  fs::create_directories(tree.File("bin"));
  fs::create_directories(tree.File("demo/items"));
  // The plug-in folder is the one the module lies in, so the module and its plug-ins have to be
  // copied together.
  for (const char* file : {"KOBSrv.dll", "KobSrvItem.dll", "ZorvelSrvItem.dll", "tarnvik.dll"})
    fs::copy_file(CHostProcess::BinDir() + "/" + file, tree.File(std::string("bin/") + file));
  // The file is written only to the new tree, so being able to open it proves which root is in
  // use.
  tree.Write("demo/items/moved.txt", "served from the moved tree\n");
  CHostProcess::Launch launch{{"--module", tree.File("bin/KOBSrv.dll")}, {}};
  // Loads the real module named in the arguments; the probe has no items to serve.
  launch.probeModule = false;
  CHostProcess host;
  std::string error;
  ASSERT_TRUE(host.Start(launch, error)) << error;
  ServerUrl url;
  ASSERT_TRUE(ParseServerUrl("http://127.0.0.1:" + std::to_string(host.Port()) + "/KOBSrv.dll", &url, &error));
  {
    // The enclosing block destroys the client before the host is told to stop.
    CExchangeClient client(url);
    OpenedItem item;
    ASSERT_EQ(client.Open("moved.txt", &item), S_OK) << client.LastError();
    std::string data;
    // Asks for 100 bytes where the item has 27; a read that reaches the end still succeeds and
    // returns what there is.
    EXPECT_EQ(client.Read(item.handle, 0, 100, &data), S_OK) << client.LastError();
    EXPECT_EQ(data, "served from the moved tree\n");
    EXPECT_EQ(client.Close(item.handle), S_OK) << client.LastError();
  }
  EXPECT_EQ(host.Stop(), 0) << host.ErrorOutput();
  EXPECT_TRUE(Contains(host.ErrorOutput(), "kobsrv-host: info: item root " + tree.File("demo/items") + "\n"))
      << host.ErrorOutput();
}

TEST(HostCommandLineTest, Sigusr1ReopensTheAccessLogForRotation) {
  CScopedTempDir dir;
  const std::string log = dir.File("access.log");
  CHostProcess host;
  std::string error;
  ASSERT_TRUE(host.Start({{"--access-log", log}, {}}, error)) << error;
  ASSERT_EQ(Fetch(host.Port(), CHttpClient::Request("GET", "/KOBSrv.dll?before")).status(), 200u);
  // A rename does not affect a file that is already open, so the host goes on writing to the
  // renamed one until the signal makes it open the old path again.
  std::filesystem::rename(log, log + ".1");
  host.Signal(SIGUSR1);
  bool reopened = false;
  // The signal is handled at some later moment, so the test looks for the message every 20 ms, up
  // to 1500 times, about 30 seconds.
  for (int waited = 0; waited < 30'000 && !reopened; waited += 20) {
    reopened = Contains(host.ErrorOutput(), "kobsrv-host: info: access log reopened: " + log);
    if (!reopened) usleep(20'000);
  }
  ASSERT_TRUE(reopened) << host.ErrorOutput();
  // Sent only after the message was seen; an earlier request could still be logged in the renamed
  // file.
  ASSERT_EQ(Fetch(host.Port(), CHttpClient::Request("GET", "/KOBSrv.dll?after")).status(), 200u);
  // The logs are read after the host has stopped, when both are complete.
  ASSERT_EQ(host.Stop(), 0) << host.ErrorOutput();
  std::vector<std::string> rotated = ReadLines(log + ".1");
  std::vector<std::string> fresh = ReadLines(log);
  // One line in each file means that the switch neither lost a request nor logged one twice.
  ASSERT_EQ(rotated.size(), 1u);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_TRUE(Contains(rotated[0], "GET /KOBSrv.dll?before HTTP/1.1")) << rotated[0];
  EXPECT_TRUE(Contains(fresh[0], "GET /KOBSrv.dll?after HTTP/1.1")) << fresh[0];
}

}  // namespace
