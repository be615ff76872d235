/*
 * Builds the certificates by running openssl commands one after another, all logging to one file
 * in the folder. Each command uses files that earlier steps left there, and the first failure ends
 * the chain.
 */
#include "tests/host/support/TestCertificates.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// The log is appended to, so on failure `error` holds the output of the earlier commands too, not
// just the failing one's.
bool Run(const std::string& command, const std::string& log, std::string& error) {
  if (std::system((command + " >>" + log + " 2>&1").c_str()) == 0) return true;
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  error = "'" + command + "' failed: " + text.str();
  return false;
}

}  // namespace

bool MakeTestCertificates(const std::string& folder, TestCertificates& out, std::string& error) {
  std::filesystem::create_directories(folder);
  const std::string log = folder + "/openssl.log";
  const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
  {
    // The inner scope closes the stream, so the extensions are on disk before openssl reads them.
    std::ofstream ext(folder + "/server.ext");
    ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
           "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n";
  }
  out.folder = folder;
  out.caFile = folder + "/ca.pem";
  out.otherCaFile = folder + "/other-ca.pem";
  out.certFile = folder + "/server.pem";
  out.keyFile = folder + "/server.key";
  // && keeps the order: the signing command last in the chain needs ca.pem and ca.key from the
  // first and server.csr from the third.
  return Run("openssl req -x509 " + key + " -keyout " + folder + "/ca.key -out " + out.caFile +
                 " -days 2 -subj /CN=kobsrv-test-ca",
             log, error) &&
         Run("openssl req -x509 " + key + " -keyout " + folder + "/other-ca.key -out " + out.otherCaFile +
                 " -days 2 -subj /CN=kobsrv-other-ca",
             log, error) &&
         Run("openssl req " + key + " -keyout " + out.keyFile + " -out " + folder + "/server.csr -subj /CN=localhost",
             log, error) &&
         Run("openssl x509 -req -in " + folder + "/server.csr -CA " + out.caFile + " -CAkey " + folder +
                 "/ca.key -CAcreateserial -days 2 -extfile " + folder + "/server.ext -out " + out.certFile,
             log, error);
}
