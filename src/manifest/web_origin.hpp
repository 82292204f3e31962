#pragma once
// The origin (scheme, host, port) of an address, read strictly: anything unusual is no origin.

#include <optional>
#include <string>
#include <string_view>

namespace tovane::manifest {

struct web_origin {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 literal keeps its brackets
  std::string port;    // decimal without leading zeros; empty for the scheme's default port

  friend bool operator==(const web_origin&, const web_origin&) = default;
};

// Reads "scheme://host[:port]" followed by "/" or the end. Refuses (nullopt) user info, an empty or
// unusual host, a bad port, and an authority ended by anything but "/" (such as "?", "#" or "\"),
// so that no look-alike address is taken for a loopback one.
std::optional<web_origin> parse_origin(std::string_view url);

}  // namespace tovane::manifest
