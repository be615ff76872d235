/*
 * Splits a server URL into host, port and path, and classifies hosts as loopback or not. The
 * parser collects its pieces in a local ServerUrl and assigns it to the caller's only after the
 * last check, so a failed parse leaves that object untouched. Hosts are kept without brackets,
 * which Authority puts back and IsLoopbackHost expects to be gone.
 */
#include "client/ServerUrl.h"

#include <algorithm>
#include <cctype>

#include <boost/asio/ip/address.hpp>

bool ParseServerUrl(std::string_view text, ServerUrl* url, std::string* error) {
  constexpr std::string_view kPlain = "http://";
  constexpr std::string_view kTls = "https://";
  // The comparison is case-sensitive, and substr merely shortens when the text is shorter than the
  // prefix.
  const bool tls = text.substr(0, kTls.size()) == kTls;
  if (!tls && text.substr(0, kPlain.size()) != kPlain) {
    *error = "only http:// and https:// URLs are served";
    return false;
  }
  std::string_view rest = text.substr(tls ? kTls.size() : kPlain.size());
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  ServerUrl parsed;
  parsed.text = std::string(text);
  parsed.tls = tls;
  parsed.defaultPath = slash == std::string_view::npos;
  parsed.path = parsed.defaultPath ? kDefaultModulePath : std::string(rest.substr(slash));
  if (parsed.path.find_first_of("?#") != std::string::npos) {
    *error = "the URL names the module's path only, without query or fragment";
    return false;
  }
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    // Colons inside the brackets belong to the address, so a port is looked for only after them:
    // "[::1]:81" gives "::1" and "81".
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      *error = "unclosed '[' in the host";
      return false;
    }
    parsed.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        *error = "unexpected text after the host";
        return false;
      }
      port = after.substr(1);
    }
  } else {
    const std::size_t colon = authority.rfind(':');
    parsed.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (parsed.host.empty()) {
    *error = "the URL names no host";
    return false;
  }
  if (port.empty()) port = tls ? "443" : "80";
  // The order matters: at most five characters, all digits, means stoul can neither throw nor
  // overflow.
  if (port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
      std::stoul(std::string(port)) > 65535 || std::stoul(std::string(port)) == 0) {
    *error = "the port is not a number from 1 to 65535";
    return false;
  }
  parsed.port = std::string(port);
  *url = std::move(parsed);
  return true;
}

std::string ServerUrl::Authority() const {
  const bool literalV6 = host.find(':') != std::string::npos;
  return (literalV6 ? "[" + host + "]" : host) + ":" + port;
}

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  // With an error code, a host that is not an address literal is reported through `ec` instead of
  // an exception. Names are not resolved, so one other than "localhost" gives false.
  const auto address = boost::asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}
