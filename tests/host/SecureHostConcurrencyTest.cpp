// Many TLS connections with Basic credentials at once on a host with several
// threads: handshakes, cached verifications, timed body reads and streamed
// writes of different connections run side by side.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/Base64.h"
#include "host/PasswordHash.h"
#include "tests/host/support/HostProcess.h"
#include "tests/host/support/HttpClient.h"
#include "tests/host/support/TestCertificates.h"

namespace {

// Sixteen connections for each of the host's four threads, so connections have to share them. Over
// three rounds this makes 192 requests.
constexpr int kConnections = 64;
constexpr int kRounds = 3;

TEST(SecureHostConcurrencyTest, ManyTlsConnectionsWithCredentials) {
  std::string folder = CHostProcess::TempPath("secure");
  TestCertificates certs;
  std::string error;
  ASSERT_TRUE(MakeTestCertificates(folder, certs, error)) << error;
  PasswordHash hash;
  ASSERT_TRUE(HashPassword("pw", kMinIterations, hash));
  std::ofstream(folder + "/users") << "alice:" << FormatPasswordHash(hash) << "\n";
  CHostProcess host;
  // With a read-ahead of 100, each body of 10,000 bytes has 9,900 left that the module must read
  // for itself.
  ASSERT_TRUE(host.Start({{"--threads", "4", "--read-ahead", "100", "--tls-cert", certs.certFile, "--tls-key",
                           certs.keyFile, "--users", folder + "/users"},
                          {}},
                         error))
      << error;
  boost::asio::ssl::context context(boost::asio::ssl::context::tls_client);
  // The handshake succeeds only if the host's certificate is vouched for by the test's own
  // authority, loaded next.
  context.set_verify_mode(boost::asio::ssl::verify_peer);
  context.load_verify_file(certs.caFile);
  std::vector<std::unique_ptr<CHttpClient>> clients;
  for (int i = 0; i < kConnections; ++i) {
    clients.push_back(std::make_unique<CHttpClient>());
    ASSERT_TRUE(clients.back()->ConnectTls(host.Port(), context, error)) << i << ": " << error;
  }
  std::string fields = "Authorization: Basic " + EncodeBase64("alice:pw") + "\r\n";
  std::string body(10000, 'b');
  for (int round = 0; round < kRounds; ++round) {
    // All sent before any answer is read.
    for (int i = 0; i < kConnections; ++i) {
      std::string query = "c" + std::to_string(i) + "r" + std::to_string(round);
      // The remainder by 3 mixes the load in each round: 22 connections post a body, 21 fetch a
      // large response and 21 send a small GET.
      std::string request = i % 3 == 0   ? CHttpClient::Request("POST", "/KOBSrv.dll?" + query, body, fields)
                            : i % 3 == 1 ? CHttpClient::Request("GET", "/KOBSrv.dll?big=100000&piece=9000", {}, fields)
                                         : CHttpClient::Request("GET", "/KOBSrv.dll?" + query, {}, fields);
      ASSERT_TRUE(clients[i]->Send(request));
    }
    for (int i = 0; i < kConnections; ++i) {
      SCOPED_TRACE(i);
      HttpResponse response;
      // Each connection has one request outstanding, so reading them in order pairs answer i with
      // request i.
      ASSERT_TRUE(clients[i]->Read(response, error)) << error;
      EXPECT_EQ(response.status(), 200u);
      if (i % 3 == 1) {
        // The size is no multiple of the piece: eleven times 9,000 leaves 1,000.
        EXPECT_EQ(response.body().size(), 100000u);
      } else {
        // The closing "r" keeps connection 6 from accepting the answer of connection 60.
        EXPECT_NE(response.body().find("query=c" + std::to_string(i) + "r"), std::string::npos);
      }
      if (i % 3 == 0) {
        EXPECT_NE(response.body().find("body=" + body), std::string::npos);
      }
    }
  }
  // The clients are destroyed before the host is told to stop.
  clients.clear();
  EXPECT_EQ(host.Stop(), 0) << host.ErrorOutput();
  std::error_code ec;
  // With an error code, a failed removal does not throw and so cannot fail the test.
  std::filesystem::remove_all(folder, ec);
}

}  // namespace
