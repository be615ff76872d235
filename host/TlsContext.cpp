#include "host/TlsContext.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace {

// The most recent OpenSSL error as text, and the queue emptied.
std::string TakeOpenSslError() {
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  const char* reason = ERR_reason_error_string(code);
  return reason ? reason : "error " + std::to_string(code);
}

// An encrypted key would make OpenSSL ask on the terminal; the host refuses it instead.
int NoPassword(char*, int, int, void*) { return 0; }

}  // namespace

std::unique_ptr<boost::asio::ssl::context> MakeServerTlsContext(const std::string& certFile, const std::string& keyFile,
                                                                std::string& error) {
  ERR_clear_error();
  auto context = std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  SSL_CTX* native = context->native_handle();
  auto fail = [&](const std::string& what) {
    error = what + ": " + TakeOpenSslError();
    return nullptr;
  };
  if (!SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) || !SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION))
    return fail("cannot limit TLS to versions 1.2 and 1.3");
  // No renegotiation a client could start; stateful session resumption only,
  // so that no long-lived ticket key weakens forward secrecy.
  SSL_CTX_set_options(
      native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_TICKET);
  if (!SSL_CTX_set_cipher_list(native, kTls12Ciphers)) return fail("cannot set the TLS 1.2 ciphers");
  if (!SSL_CTX_set_ciphersuites(native, kTls13Suites)) return fail("cannot set the TLS 1.3 suites");
  if (!SSL_CTX_set1_groups_list(native, "X25519:P-256:P-384")) return fail("cannot set the key-exchange groups");
  SSL_CTX_set_default_passwd_cb(native, NoPassword);
  if (SSL_CTX_use_certificate_chain_file(native, certFile.c_str()) != 1)
    return fail("--tls-cert " + certFile + ": cannot load a PEM certificate chain");
  if (SSL_CTX_use_PrivateKey_file(native, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
    return fail("--tls-key " + keyFile + ": cannot use it as the unencrypted PEM private key of --tls-cert");
  if (SSL_CTX_check_private_key(native) != 1)
    return fail("--tls-key " + keyFile + " does not belong to the certificate in " + certFile);
  return context;
}
