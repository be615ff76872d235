// Where the module answers: an http:// or https:// URL with host, port and path.
#pragma once

#include <string>
#include <string_view>

// Where kobsrv-host serves the module unless told another path.
inline constexpr const char* kDefaultModulePath = "/KOBSrv.dll";
inline constexpr const char* kDefaultServerUrl = "http://127.0.0.1:8080/KOBSrv.dll";

struct ServerUrl {
  std::string host;          // without brackets for IPv6
  std::string port;          // "80" (https: "443") when the URL gives none
  std::string path;          // kDefaultModulePath when the URL gives none
  std::string text;          // the URL as given, for messages
  bool tls = false;          // https://
  bool defaultPath = false;  // the URL ended after the port: `path` is the module's usual one

  // "host:port", IPv6 hosts in brackets: how messages name the server.
  std::string Authority() const;
};

// False with `error` set when `text` is not an http:// or https:// URL with a
// host. A URL that ends after the host or port names the module's default
// path; one with a path, even "/", keeps it.
bool ParseServerUrl(std::string_view text, ServerUrl* url, std::string* error);

// Whether `host` (as in ServerUrl) is "localhost" or a loopback address.
bool IsLoopbackHost(const std::string& host);
