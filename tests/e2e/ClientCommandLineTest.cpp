// kobsrv-client's command line as users and scripts meet it, with the real
// binary against the real host: exit statuses that tell failures apart,
// messages that give the cause first, --version and --help, a URL without the
// module's path, -q and -v, ls columns and binary data kept from a terminal.
// Run by root, the host stays root (--run-as-root), as in the other tests here.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/ExchangeClient.h"
#include "host/PasswordHash.h"
#include "platform/ExitCodes.h"
#include "tests/e2e/support/ClientProcess.h"
#include "tests/e2e/support/ItemHostTest.h"

namespace {

// Used both for the hash in the users file and for the password the client sends, so the two
// agree.
constexpr char kAlicePassword[] = "alice-secret";

// A loopback port that is bound but never listens: a connection to it is
// refused at once, and no other test can take the port meanwhile.
class CRefusingPort {
 public:
  // The zeroed address asks for port 0, which lets the kernel pick a free one; getsockname then
  // reads back which it was. If any step fails, port_ stays 0, and the test must check for that
  // before it uses the port.
  CRefusingPort() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket_ >= 0 && bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = ntohs(address.sin_port);
  }
  // The port is held only as long as this object lives, so it must outlast the client runs that
  // count on the refusal.
  ~CRefusingPort() {
    if (socket_ >= 0) close(socket_);
  }
  CRefusingPort(const CRefusingPort&) = delete;
  CRefusingPort& operator=(const CRefusingPort&) = delete;

  unsigned short Port() const { return port_; }

 private:
  int socket_;
  unsigned short port_ = 0;
};

// The lines of a text.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ClientCommandLineTest : public ItemHostTest {
 protected:
  // The host's address without a path, for tests that add a wrong path or leave the module's path
  // to the client.
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(host_.Port()); }
};

TEST_F(ClientCommandLineTest, ExitStatusesTellFailuresApartAndMessagesGiveTheCauseInOneLine) {
  WriteItem("a.txt", "alpha\n");
  CRefusingPort refusing;
  ASSERT_NE(refusing.Port(), 0);
  const std::string refusingPort = std::to_string(refusing.Port());
  CScopedTempDir scratch;
  scratch.Write("stat-of-no-handle", BuildStatRequest(0x5A17C3E1));
  const std::string noDir = scratch.Path() + "/no/such/folder/a.txt";
  const std::string hint =
      " (Not Found): no module answers at that URL; kobsrv-host serves it at /KOBSrv.dll unless started with "
      "another --path\n";
  struct Row {
    std::string url;
    std::vector<std::string> args;
    int exitCode;
    std::string err;  // the whole error output; a trailing '*' takes any rest
  } rows[] = {
      {host_.Url(), {"get", "a.txt"}, kobsrv::kExitSuccess, ""},
      {host_.Url(), {}, kobsrv::kExitUsage, "kobsrv-client: no command given (stat, get, ls or raw)\n*"},
      {host_.Url(), {"fetch", "a.txt"}, kobsrv::kExitUsage, "kobsrv-client: unknown command 'fetch' *"},
      {host_.Url(), {"--bogus", "ls"}, kobsrv::kExitUsage, "kobsrv-client: unknown option '--bogus'\n*"},
      {host_.Url(), {"get"}, kobsrv::kExitUsage, "kobsrv-client: NAME is required\n*"},
      {"ftp://127.0.0.1/", {"ls"}, kobsrv::kExitUsage, "kobsrv-client: bad --url 'ftp://127.0.0.1/': *"},
      {"http://127.0.0.1:" + refusingPort,
       {"ls"},
       kobsrv::kExitConnection,
       "kobsrv-client: cannot connect to 127.0.0.1:" + refusingPort + ": Connection refused\n"},
      {Base() + "/",
       {"ls"},
       kobsrv::kExitHttpStatus,
       "kobsrv-client: cannot list '/': the server answered with status 404" + hint},
      {Base() + "/KOBSrv",
       {"stat", "a.txt"},
       kobsrv::kExitHttpStatus,
       "kobsrv-client: cannot open 'a.txt': the server answered with status 404" + hint},
      {host_.Url(),
       {"get", "missing.txt"},
       kobsrv::kExitRefused,
       "kobsrv-client: cannot open 'missing.txt': no such item\n"},
      {host_.Url(),
       {"raw", scratch.File("stat-of-no-handle")},
       kobsrv::kExitRefused,
       "kobsrv-client: cannot send '" + scratch.File("stat-of-no-handle") + "': the module sent no reply\n"},
      {host_.Url(),
       {"get", "a.txt", "-o", noDir},
       kobsrv::kExitLocalFile,
       "kobsrv-client: cannot write '" + noDir + "': No such file or directory\n"},
      {host_.Url(),
       {"raw", scratch.File("missing-body")},
       kobsrv::kExitLocalFile,
       "kobsrv-client: cannot read '" + scratch.File("missing-body") + "': No such file or directory\n"},
      {"https://127.0.0.1:" + refusingPort,
       {"--ca", scratch.File("missing-ca.pem"), "ls"},
       kobsrv::kExitLocalFile,
       "kobsrv-client: cannot read '" + scratch.File("missing-ca.pem") + "': No such file or directory\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.url << " " << testing::PrintToString(row.args));
    const ClientRun run = RunClient(row.url, row.args);
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
    if (!row.err.empty() && row.err.back() == '*') {
      EXPECT_EQ(run.err.substr(0, row.err.size() - 1), row.err.substr(0, row.err.size() - 1)) << run.err;
    } else {
      EXPECT_EQ(run.err, row.err);
    }
    if (row.exitCode != kobsrv::kExitUsage) {
      EXPECT_EQ(run.err.find("0x"), std::string::npos) << "internal codes only with -v";
    }
  }
  EXPECT_FALSE(std::filesystem::exists(noDir + ".part"));
}

TEST_F(ClientCommandLineTest, RefusedCredentialsHaveTheirOwnExitStatus) {
  CScopedTempDir secrets;
  {
    PasswordHash hash;
    ASSERT_TRUE(HashPassword(kAlicePassword, kMinIterations, hash));
    std::ofstream(secrets.File("users")) << "alice:" << FormatPasswordHash(hash) << "\n";
  }
  WriteItem("a.txt", "alpha\n");
  CModuleHost secured;
  CHostProcess::Launch extra;
  extra.args = {"--users", secrets.File("users")};
  std::string error;
  ASSERT_TRUE(secured.Start(root_.Path(), extra, "", error)) << error;
  struct Row {
    std::vector<std::string> args;
    const char* password;  // in KOBSRV_PASSWORD; null: unset
    int exitCode;
    const char* says;
  } rows[] = {
      {{"--user", "alice", "stat", "a.txt"}, kAlicePassword, kobsrv::kExitSuccess, ""},
      {{"--user", "alice", "stat", "a.txt"},
       "wrong",
       kobsrv::kExitAuth,
       "kobsrv-client: cannot open 'a.txt': the server refused the password of user alice (401)\n"},
      {{"stat", "a.txt"},
       nullptr,
       kobsrv::kExitAuth,
       "kobsrv-client: cannot open 'a.txt': the server asks for a user name and password (401): give --user NAME\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.password ? row.password : "no password");
    if (row.password) setenv("KOBSRV_PASSWORD", row.password, 1);
    const ClientRun run = RunClient(secured.Url(), row.args);
    unsetenv("KOBSRV_PASSWORD");
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
    EXPECT_EQ(run.err, row.says);
  }
  EXPECT_EQ(secured.Stop(), 0) << secured.ErrorOutput();
}

TEST_F(ClientCommandLineTest, VersionAndHelpNameTheProgramBareAndDescribeEveryArgument) {
  const ClientRun version = RunClient(host_.Url(), {"--version"});
  EXPECT_EQ(version.exitCode, kobsrv::kExitSuccess);
  EXPECT_EQ(version.out.rfind("kobsrv-client " KOBSRV_VERSION " (item protocol 1)\n", 0), 0u) << version.out;

  const ClientRun help = RunClient(host_.Url(), {"--help"});
  EXPECT_EQ(help.exitCode, kobsrv::kExitSuccess);
  EXPECT_NE(help.out.find("Usage: kobsrv-client [OPTIONS]"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("A --url without a path, such as http://127.0.0.1:8080, names the module at its usual\n"
                          "path, /KOBSrv.dll"),
            std::string::npos)
      << help.out;
  for (const char* status :
       {"  0  success", "  2  bad command line", "  3  the server could not be reached",
        "  4  the server answered with an HTTP error status", "  5  the server refused the credentials",
        "  6  the server refused the item", "  7  a local file could not be read or written"}) {
    EXPECT_NE(help.out.find(status), std::string::npos) << status;
  }
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                               {"stat", "--help"},
                                               {"get", "--help"},
                                               {"ls", "--help"},
                                               {"raw", "--help"}}) {
    SCOPED_TRACE(testing::PrintToString(args));
    const ClientRun run = RunClient(host_.Url(), args);
    EXPECT_EQ(run.exitCode, kobsrv::kExitSuccess);
    // Each argument's line holds its description, or the next line does when
    // the name fills the first column.
    constexpr std::size_t kColumn = 30;
    const std::vector<std::string> lines = Lines(run.out);
    bool inList = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      if (line == "Options:" || line == "Positionals:" || line == "Subcommands:") inList = true;
      else if (line.empty()) inList = false;
      if (!inList || line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ') continue;
      const bool described = line.size() > kColumn && line.find_first_not_of(' ', kColumn) != std::string::npos;
      const bool onNextLine =
          i + 1 < lines.size() && lines[i + 1].size() > kColumn && lines[i + 1].find_first_not_of(' ') == kColumn;
      EXPECT_TRUE(described || onNextLine) << "no description: '" << line << "'";
    }
  }
  const ClientRun ls = RunClient(host_.Url(), {"ls", "--help"});
  EXPECT_NE(ls.out.find("-h,--human-readable"), std::string::npos) << ls.out;
}

// The same get is run without and with -v: the filled-in path is used in both, but only -v
// mentions it. The last run checks that -v also adds the internal code which the exit status test
// forbids in plain messages.
TEST_F(ClientCommandLineTest, AUrlWithoutAPathReachesTheModuleAndVerboseSaysSo) {
  WriteItem("a.txt", "alpha\n");
  const ClientRun plain = RunClient(Base(), {"get", "a.txt"});
  EXPECT_EQ(plain.exitCode, kobsrv::kExitSuccess) << plain.err;
  EXPECT_EQ(plain.out, "alpha\n");
  EXPECT_EQ(plain.err, "");

  const ClientRun verbose = RunClient(Base(), {"-v", "get", "a.txt"});
  EXPECT_EQ(verbose.exitCode, kobsrv::kExitSuccess) << verbose.err;
  EXPECT_EQ(verbose.err,
            "kobsrv-client: using " + Base() + "/KOBSrv.dll (the module's usual path: the URL gives none)\n");
  const ClientRun missing = RunClient(host_.Url(), {"--verbose", "stat", "missing.txt"});
  EXPECT_EQ(missing.exitCode, kobsrv::kExitRefused);
  // The leading newline requires at least one other line before the failure, so -v has to report
  // something ahead of it.
  EXPECT_NE(missing.err.find("\nkobsrv-client: cannot open 'missing.txt': no such item "
                             "(0x80030002 FACILITY_STORAGE STG_E_FILENOTFOUND)\n"),
            std::string::npos)
      << missing.err;
}

// Each round makes two runs: a raw request with an empty body, which draws a warning and then a
// 400 from the server, and a download whose progress would show on a terminal. Quiet must silence
// the warning and the bar but not the error.
TEST_F(ClientCommandLineTest, QuietKeepsWarningsAndTheProgressBarBack) {
  WriteItem("big.bin", PatternBytes(3 << 20, 5));
  CScopedTempDir scratch;
  scratch.Write("empty-body", "");
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "-q" : "not quiet");
    std::vector<std::string> raw{"raw", scratch.File("empty-body")};
    // The option goes before the command's name, as it belongs to the program and not to the
    // command.
    if (quiet) raw.insert(raw.begin(), "-q");
    const ClientRun run = RunClient(host_.Url(), raw);
    EXPECT_EQ(run.exitCode, kobsrv::kExitHttpStatus);
    // Compares two truths, so it fails both when a quiet run warns and when a normal run does not.
    EXPECT_EQ(run.err.find("warning") == std::string::npos, quiet) << run.err;
    EXPECT_NE(run.err.find("the server answered with status 400"), std::string::npos) << "errors stay: " << run.err;

    std::vector<std::string> get{"get", "big.bin", "-o", scratch.File("big.bin")};
    if (quiet) get.insert(get.begin(), "--quiet");
    // The data goes to a file and only the error output is on the terminal, so whatever appears
    // there is the client's own messages or its bar.
    const TerminalRun progress = RunClientOnTerminal(host_.Url(), get, TerminalOutputs{false, true});
    EXPECT_EQ(progress.exitCode, kobsrv::kExitSuccess) << progress.terminal;
    EXPECT_EQ(progress.terminal.empty(), quiet) << "progress on a terminal, unless quiet: " << progress.terminal;
  }
}

TEST_F(ClientCommandLineTest, BinaryDataGoesToATerminalOnlyWithOutputDash) {
  std::string binary = PatternBytes(300, 2);
  binary[10] = '\0';
  WriteItem("binary.bin", binary);
  WriteItem("text.txt", "plain\ttext\n");
  struct Row {
    std::vector<std::string> args;
    int exitCode;
    std::string terminal;
    std::string err;
  } rows[] = {
      {{"get", "binary.bin"},
       kobsrv::kExitLocalFile,
       "",
       "kobsrv-client: 'binary.bin' is binary data, which can mess up the terminal; give -o FILE to save it, "
       "or -o - to write it here anyway\n"},
      {{"get", "binary.bin", "-o", "-"}, kobsrv::kExitSuccess, binary, ""},
      {{"get", "text.txt"}, kobsrv::kExitSuccess, "plain\ttext\n", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    const TerminalRun run = RunClientOnTerminal(host_.Url(), row.args, TerminalOutputs{true, false});
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
    EXPECT_TRUE(run.terminal == row.terminal) << run.terminal.size() << " bytes on the terminal";
    EXPECT_EQ(run.err, row.err);
  }
  // Not a terminal: the bytes go as they are.
  const ClientRun piped = RunClient(host_.Url(), {"get", "binary.bin"});
  EXPECT_EQ(piped.exitCode, kobsrv::kExitSuccess) << piped.err;
  EXPECT_TRUE(piped.out == binary);
}

// The size column is as wide as the longest size in that listing: 5242880 pads the others to seven
// characters, 5.0M to four. 1536 bytes is 1.5K, and the 7 bytes of small.txt get no unit. The
// lines are expected in the reverse of the order the items are written here.
TEST_F(ClientCommandLineTest, LsAlignsItsColumnsAndShowsHumanSizesWithH) {
  WriteItem("docs/small.txt", "seven\r\n");
  WriteItem("docs/half.bin", std::string(1536, 'h'));
  WriteItem("docs/five.bin", std::string(5 << 20, 'f'));
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> sizes;  // the size column of each line, as shown
  } rows[] = {
      {{"ls", "docs"}, {"5242880", "   1536", "      7"}},
      {{"ls", "-h", "docs/"}, {"5.0M", "1.5K", "   7"}},
      {{"ls", "--human-readable", "docs"}, {"5.0M", "1.5K", "   7"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    const ClientRun run = RunClient(host_.Url(), row.args);
    EXPECT_EQ(run.exitCode, kobsrv::kExitSuccess) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    // Stops the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(lines.size(), row.sizes.size()) << run.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The size begins after two characters. The space behind it is compared too, so a longer
      // number that merely starts the same way fails.
      EXPECT_EQ(lines[i].substr(2, row.sizes[i].size() + 1), row.sizes[i] + " ") << lines[i];
      // The time starts in one column on every line.
      EXPECT_EQ(lines[i].find('Z'), 2 + row.sizes[i].size() + 20) << lines[i];
    }
  }
}

}  // namespace
