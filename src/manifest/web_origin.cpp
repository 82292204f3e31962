/*
 * Splits an address into scheme, host and port and brings them to one spelling, so that origins
 * can be compared as plain strings. Each part is checked against its own character set before
 * anything is built, and a single misfit refuses the whole address.
 */
#include "manifest/web_origin.hpp"

#include <algorithm>
#include <cctype>

#include "base/text.hpp"

namespace tovane::manifest {
namespace {

// These tests take unsigned char because the cctype functions are undefined for negative values,
// which bytes above 127 can be in a plain char.
bool is_scheme_char(unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }
bool is_host_char(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_'; }
bool is_ipv6_char(unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; }

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  return {};
}

// A port of decimal digits up to 65535, without leading zeros; nullopt when malformed.
std::optional<std::string> normalise_port(std::string_view digits) {
  // No port and a bare trailing colon both end here, and count as the scheme's default port.
  if (digits.empty()) return std::string();
  unsigned long value = 0;
  for (unsigned char c : digits) {
    if (!std::isdigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after each digit, so a long run of digits stops before value can overflow.
    if (value > 65535) return std::nullopt;
  }
  // Printing the number again drops leading zeros: "0080" becomes "80".
  return std::to_string(value);
}

}  // namespace

std::optional<web_origin> parse_origin(std::string_view url) {
  const auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const auto scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0])) ||
      !std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) { return is_scheme_char(c); })) {
    return std::nullopt;
  }

  // The authority runs to the first "/" or the end; any other delimiter inside it is refused.
  const auto rest = url.substr(colon + 3);
  const auto authority = rest.substr(0, rest.find('/'));
  if (authority.empty()) return std::nullopt;

  std::string_view host;
  std::string_view port_text;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    // A closing bracket at index 1 means "[]", an empty literal.
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    host = authority.substr(0, close + 1);
    if (!std::all_of(host.begin() + 1, host.end() - 1, [](unsigned char c) { return is_ipv6_char(c); }))
      return std::nullopt;
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
    }
  } else {
    const auto port_colon = authority.find(':');
    host = authority.substr(0, port_colon);
    if (port_colon != std::string_view::npos) port_text = authority.substr(port_colon + 1);
    if (host.empty() || !std::all_of(host.begin(), host.end(), [](unsigned char c) { return is_host_char(c); })) {
      return std::nullopt;
    }
  }

  auto port = normalise_port(port_text);
  if (!port) return std::nullopt;
  web_origin origin{ascii_lowercase(scheme), ascii_lowercase(host), std::move(*port)};
  if (origin.port == default_port(origin.scheme)) origin.port.clear();
  return origin;
}

}  // namespace tovane::manifest
