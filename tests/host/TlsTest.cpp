// kobsrv-host over TLS on loopback, with certificates made for the test, and
// the exchange client and kobsrv-client verifying it.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "client/ClientResult.h"
#include "client/ExchangeClient.h"
#include "platform/ExitCodes.h"
#include "tests/host/support/HostProcess.h"
#include "tests/host/support/HttpClient.h"
#include "tests/host/support/TestCertificates.h"

namespace ssl = boost::asio::ssl;

namespace {

// The seed is fixed, so every run sends the same bytes and a failure can be repeated.
std::string RandomBytes(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// Builds the reply the probe module is expected to give, byte for byte. Echo("GET", "one", 0, 0,
// "") yields "method=GET\nquery=one\npathinfo=\ntotal=0\navailable=0\nbody=". The path info is
// left empty, so this suits only URLs with nothing after the module's name.
std::string Echo(std::string_view method, std::string_view query, std::size_t total, std::size_t available,
                 std::string_view body) {
  std::string text = "method=";
  text.append(method).append("\nquery=").append(query).append("\npathinfo=");
  text += "\ntotal=" + std::to_string(total) + "\navailable=" + std::to_string(available) + "\nbody=";
  text.append(body);
  return text;
}

// A client context that trusts `caFile`, speaks only the versions given and,
// when `ciphers` is given, only those TLS 1.2 ciphers.
std::unique_ptr<ssl::context> ClientContext(const std::string& caFile, int minVersion, int maxVersion,
                                            const char* ciphers = nullptr) {
  // Passing the same value as minimum and maximum pins the handshake to that one version.
  auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(context->native_handle(), minVersion);
  SSL_CTX_set_max_proto_version(context->native_handle(), maxVersion);
  // OpenSSL applies this list to TLS 1.2 and older only; the TLS 1.3 suites are set through
  // another call and stay at their defaults.
  if (ciphers) SSL_CTX_set_cipher_list(context->native_handle(), ciphers);
  context->set_verify_mode(ssl::verify_peer);
  // This overload throws when the file cannot be loaded, so a bad CA path ends the test here and
  // is not mistaken for a refused handshake.
  context->load_verify_file(caFile);
  return context;
}

// A file that cannot be opened reads as an empty string, which then fails the caller's search for
// its expected text.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives each test its own folder, certificates and, if it asks for one, host. The host is started
// by the test body and not by SetUp, because the tests need different arguments and one of them
// needs no lasting host.
class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = CHostProcess::TempPath("tls");
    std::string error;
    ASSERT_TRUE(MakeTestCertificates(folder_, certs_, error)) << error;
  }
  // The host is stopped before the folder goes, since its certificates and items lie in there. The
  // exit status counts as part of every test that started one: a host that crashes or hangs while
  // stopping fails it. host_ stays null in a test that only uses RunToExit.
  void TearDown() override {
    if (host_) {
      EXPECT_EQ(host_->Stop(), 0) << host_->ErrorOutput();
    }
    // With an error code remove_all reports a failure instead of throwing, so leftovers do not
    // fail the test.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  std::vector<std::string> TlsArgs() const { return {"--tls-cert", certs_.certFile, "--tls-key", certs_.keyFile}; }
  // `probe` decides whether the launch adds the probe module. It has to be false when `args`
  // already carries a --module of its own, as in StartModuleHost.
  void StartHost(std::vector<std::string> args, bool probe = true,
                 std::vector<std::pair<std::string, std::string>> env = {}) {
    host_ = std::make_unique<CHostProcess>();
    std::string error;
    CHostProcess::Launch launch{std::move(args), std::move(env)};
    launch.probeModule = probe;
    ASSERT_TRUE(host_->Start(launch, error)) << error;
  }
  // The real module with an item root holding hello.txt.
  void StartModuleHost(std::vector<std::string> extra = {}) {
    std::string items = folder_ + "/items";
    std::filesystem::create_directories(items);
    // The temporary stream is closed at the end of this statement, so the item is complete before
    // the host starts. Its 15 bytes are what the stat row of the client command test expects as
    // "size: 15 bytes".
    std::ofstream(items + "/hello.txt") << "hello over tls\n";
    auto args = TlsArgs();
    args.push_back("--module");
    args.push_back(CHostProcess::BinDir() + "/KOBSrv.dll");
    args.insert(args.end(), extra.begin(), extra.end());
    StartHost(args, false, {{"KOBSRV_ITEM_ROOT", items}});
  }
  // Valid only after a host has started, because the port is chosen at its start.
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(host_->Port()) + "/KOBSrv.dll"; }

  std::string folder_;
  TestCertificates certs_;
  std::unique_ptr<CHostProcess> host_;
};

TEST_F(TlsTest, BothVersionsCarryBodiesStreamsAndPipelines) {
  auto args = TlsArgs();
  // With this limit the module is expected to find 1000 bytes of the 3,000,000 byte upload
  // available at first, and to fetch the other 2,999,000 itself.
  args.insert(args.end(), {"--read-ahead", "1000"});
  StartHost(args);
  std::string body = RandomBytes(3'000'000);
  // The two chunks hold 5 and 6 bytes and join to "hello world". A chunked request states no
  // length, so its row expects the total 0xFFFFFFFF and nothing available up front.
  std::string chunked =
      "POST /KOBSrv.dll?readall HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
  struct Exchange {
    std::string request;
    std::string body;  // empty: only the size is checked
    std::size_t size;
    // Whether the reply is expected to be chunked; it says nothing about the request.
    bool chunked;
  } exchanges[] = {
      {CHttpClient::Request("GET", "/KOBSrv.dll?one"), Echo("GET", "one", 0, 0, ""), 0, false},
      // Most of the body is read by the module through the timed reads.
      {CHttpClient::Request("POST", "/KOBSrv.dll?up", body), Echo("POST", "up", body.size(), 1000, body), 0, true},
      // Streamed by the module's writes, synchronously over TLS.
      {CHttpClient::Request("GET", "/KOBSrv.dll?big=1000000&piece=70000"), "", 1'000'000, true},
      {chunked, Echo("POST", "readall", 0xFFFFFFFFu, 0, "hello world"), 0, false},
  };
  struct Version {
    int version;
    const char* name;
  } versions[] = {{TLS1_2_VERSION, "TLS 1.2"}, {TLS1_3_VERSION, "TLS 1.3"}};
  // Each version gets one connection that carries eight exchanges: the four rows in turn, then the
  // same four pipelined. A reply that leaves bytes over or takes too many would therefore upset
  // the exchange after it.
  for (const auto& v : versions) {
    SCOPED_TRACE(v.name);
    auto context = ClientContext(certs_.caFile, v.version, v.version);
    CHttpClient client;
    std::string error;
    ASSERT_TRUE(client.ConnectTls(host_->Port(), *context, error)) << error;
    EXPECT_EQ(client.TlsVersion(), v.version);
    // One after the other, then all at once.
    for (int pipelined = 0; pipelined < 2; ++pipelined) {
      if (pipelined) {
        // All four requests, the upload included, are sent before any reply is read. The replies
        // must then come back in the order of the requests, which the loop below relies on when it
        // pairs them by index.
        std::string batch;
        for (const auto& e : exchanges) batch += e.request;
        ASSERT_TRUE(client.Send(batch));
      }
      for (std::size_t i = 0; i < std::size(exchanges); ++i) {
        SCOPED_TRACE(std::to_string(pipelined) + "/" + std::to_string(i));
        if (!pipelined) {
          ASSERT_TRUE(client.Send(exchanges[i].request));
        }
        HttpResponse response;
        ASSERT_TRUE(client.Read(response, error)) << error;
        EXPECT_EQ(response.status(), 200u);
        EXPECT_EQ(response.chunked, exchanges[i].chunked);
        if (exchanges[i].body.empty()) {
          EXPECT_EQ(response.body().size(), exchanges[i].size);
        } else {
          // Compared inside EXPECT_TRUE so that a mismatch prints the first 80 bytes and not two
          // bodies of 3 MB.
          EXPECT_TRUE(response.body() == exchanges[i].body) << response.body().substr(0, 80);
        }
      }
    }
  }
  // An HTTP/1.0 body ends with the connection; close_notify tells that it is whole.
  auto context = ClientContext(certs_.caFile, TLS1_2_VERSION, TLS1_3_VERSION);
  CHttpClient client;
  std::string error;
  ASSERT_TRUE(client.ConnectTls(host_->Port(), *context, error)) << error;
  ASSERT_TRUE(client.Send("GET /KOBSrv.dll?big=100000 HTTP/1.0\r\n\r\n"));
  std::string all = client.ReadAll();
  auto end = all.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  // The 4 skips the blank line's "\r\n\r\n", which leaves the count of body bytes.
  EXPECT_EQ(all.size() - end - 4, 100000u);
}

TEST_F(TlsTest, OldVersionsCbcCiphersAndPlainHttpAreRefused) {
  StartHost(TlsArgs());
  // The served rows show that the certificate and the client setup work, so a refusal in the other
  // rows comes from the version or the cipher. The cipher names ask for an ECDSA certificate.
  struct Row {
    const char* what;
    int minVersion;
    int maxVersion;
    const char* ciphers;
    bool served;
  } rows[] = {
      {"TLS 1.2 with an AEAD cipher", TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256", true},
      {"TLS 1.2 with ChaCha20", TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305", true},
      // The client's security level lowered, so that only the host can refuse.
      {"TLS 1.1", TLS1_1_VERSION, TLS1_1_VERSION, "DEFAULT:@SECLEVEL=0", false},
      {"TLS 1.0", TLS1_VERSION, TLS1_VERSION, "DEFAULT:@SECLEVEL=0", false},
      {"TLS 1.2 with CBC", TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES256-SHA384", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto context = ClientContext(certs_.caFile, row.minVersion, row.maxVersion, row.ciphers);
    CHttpClient client;
    std::string error;
    // For these versions the host picks version and cipher in its first answer, so a refusal
    // already fails the handshake and needs no request to show.
    bool connected = client.ConnectTls(host_->Port(), *context, error);
    EXPECT_EQ(connected, row.served) << error;
    if (connected) {
      HttpResponse response;
      ASSERT_TRUE(client.Exchange(CHttpClient::Request("GET", "/KOBSrv.dll?x"), response, error)) << error;
      EXPECT_EQ(response.status(), 200u);
    }
  }
  // A request in the clear gets no answer and the connection ends.
  CHttpClient plain;
  ASSERT_TRUE(plain.Connect(host_->Port()));
  ASSERT_TRUE(plain.Send(CHttpClient::Request("GET", "/KOBSrv.dll")));
  // The host may still send bytes, such as a TLS alert, so the check is for the absence of an HTTP
  // status line and not for silence.
  EXPECT_EQ(plain.ReadAll().find("HTTP/1.1"), std::string::npos);
}

TEST_F(TlsTest, UnusableCertificateOrKeyStopsTheStart) {
  std::string missing = folder_ + "/missing.pem";
  std::string otherKey = folder_ + "/other-ca.key";
  // Every row must end with status 2 and an error that points to the cause: the missing file by
  // name, the option at fault, or the mismatch between two files that are each readable.
  struct Row {
    std::vector<std::string> args;
    int exitCode;
    const char* mentions;
  } rows[] = {
      {{"--tls-cert", certs_.certFile}, 2, "go together"},
      {{"--tls-cert", missing, "--tls-key", certs_.keyFile}, 2, "missing.pem"},
      {{"--tls-cert", certs_.certFile, "--tls-key", missing}, 2, "missing.pem"},
      {{"--tls-cert", certs_.certFile, "--tls-key", otherKey}, 2, "mismatch"},
      {{"--tls-cert", certs_.keyFile, "--tls-key", certs_.keyFile}, 2, "--tls-cert"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args[1]);
    std::string errorOutput;
    // A host that accepted the files would keep serving; RunToExit then kills it after its time
    // limit and returns -1, which fails the row.
    EXPECT_EQ(CHostProcess::RunToExit({row.args, {}}, errorOutput), row.exitCode);
    EXPECT_NE(errorOutput.find(row.mentions), std::string::npos) << errorOutput;
  }
}

TEST_F(TlsTest, ExchangeClientTrustsOnlyTheNamedAuthority) {
  StartModuleHost();
  // The first two rows reach the same host by address and by name, so its certificate must cover
  // both. An empty caFile names no authority, and the test's own is then expected to be unknown.
  struct Row {
    std::string url;
    std::string caFile;
    bool served;
    const char* mentions;
  } rows[] = {
      {Url(), certs_.caFile, true, ""},
      {"https://localhost:" + std::to_string(host_->Port()) + "/KOBSrv.dll", certs_.caFile, true, ""},
      {Url(), certs_.otherCaFile, false, "not trusted"},
      {Url(), "", false, "not trusted"},
      {Url(), folder_ + "/missing.pem", false, "missing.pem"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url + " " + row.caFile);
    ServerUrl url;
    std::string error;
    ASSERT_TRUE(ParseServerUrl(row.url, &url, &error)) << error;
    ClientSecurity security;
    security.caFile = row.caFile;
    CExchangeClient client(url, security);
    OpenedItem item;
    // Building the client reports nothing; the certificate's refusal shows here, as a transport
    // error with the reason in LastError.
    HRESULT opened = client.Open("hello.txt", &item);
    if (!row.served) {
      EXPECT_EQ(opened, CLIENT_E_TRANSPORT);
      EXPECT_NE(client.LastError().find(row.mentions), std::string::npos) << client.LastError();
      continue;
    }
    ASSERT_EQ(opened, S_OK) << client.LastError();
    std::string data;
    // Asks for 100 bytes of a 15 byte item: a short read at the end is a success, not an error.
    EXPECT_EQ(client.Read(item.handle, 0, 100, &data), S_OK) << client.LastError();
    EXPECT_EQ(data, "hello over tls\n");
    EXPECT_EQ(client.Close(item.handle), S_OK) << client.LastError();
    // Open, Read and Close are expected to share one connection, and so one handshake.
    EXPECT_EQ(client.ConnectionCount(), 1u);
  }
}

TEST_F(TlsTest, ClientCommandWithPasswordOverHttps) {
  std::string users = folder_ + "/users";
  std::string errorOutput;
  // The colon in the password matters: Basic credentials are split at the first colon, so the
  // later one must survive as part of the password. The space and the non-ASCII letter test
  // quoting and encoding on the same path.
  CHostProcess::Launch passwd{{"passwd", users, "alice", "--iterations", "100000"},
                              {{"KOBSRV_PASSWORD", "pa:ss wörd"}}};
  // Leaves out --listen and --module, so that "passwd" is the first argument.
  passwd.serve = false;
  ASSERT_EQ(CHostProcess::RunToExit(passwd, errorOutput), 0) << errorOutput;
  StartModuleHost({"--users", users});
  struct Row {
    std::string options;
    const char* password;
    int exitCode;
    const char* mentions;  // in the output, or in the error output
  } rows[] = {
      {"--ca " + certs_.caFile + " --user alice", "pa:ss wörd", 0, "size: 15 bytes"},
      {"--ca " + certs_.caFile + " --user alice", "wrong", kobsrv::kExitAuth, "refused the password of user alice"},
      {"--ca " + certs_.caFile, nullptr, kobsrv::kExitAuth, "give --user"},
      {"--user alice", "pa:ss wörd", kobsrv::kExitConnection, "not trusted"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.options);
    std::string out = folder_ + "/client.out";
    // The single quotes keep the password's space from splitting the word, and a null password
    // leaves the assignment out. ">" has to come before "2>&1" for both outputs to land in the
    // file. Standard input is empty, so the client gets no answer if it asks for something.
    std::string command = std::string(row.password ? "KOBSRV_PASSWORD='" + std::string(row.password) + "' " : "") +
                          CHostProcess::BinDir() + "/kobsrv-client --url " + Url() + " " + row.options +
                          " stat hello.txt >" + out + " 2>&1 </dev/null";
    int status = std::system(command.c_str());
    // std::system returns a wait status, not the exit code; -1 stands for a shell that did not
    // exit normally.
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, row.exitCode);
    std::string text = ReadText(out);
    EXPECT_NE(text.find(row.mentions), std::string::npos) << text;
    // Checked on every row, refused or served: the password must not appear in anything the client
    // prints.
    EXPECT_EQ(text.find("wörd"), std::string::npos) << text;
  }
}

}  // namespace
