// The server side of TLS for kobsrv-host: TLS 1.2 and 1.3 only; for TLS 1.2
// only key exchanges with forward secrecy and AEAD ciphers.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>

// The TLS 1.2 cipher list; TLS 1.3 has only AEAD suites with forward secrecy.
inline constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
inline constexpr const char* kTls13Suites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

// A context that presents the PEM certificate chain in `certFile` with the
// unencrypted PEM private key in `keyFile`. Null with the reason, naming the
// file, in `error`.
std::unique_ptr<boost::asio::ssl::context> MakeServerTlsContext(const std::string& certFile, const std::string& keyFile,
                                                                std::string& error);
