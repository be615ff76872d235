// Throwaway certificates for TLS tests, made with the openssl command in a
// folder of the test's own: an authority, a server certificate it signed for
// 127.0.0.1 and localhost with its key, and a second, unrelated authority.
#pragma once

#include <string>

struct TestCertificates {
  std::string folder;
  std::string caFile;       // the authority that signed the server's certificate
  std::string otherCaFile;  // an authority that signed nothing here
  std::string certFile;
  std::string keyFile;
};

// False with the command's output in `error` when openssl fails.
bool MakeTestCertificates(const std::string& folder, TestCertificates& out, std::string& error);
