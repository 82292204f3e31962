#pragma once
// URL helpers of the HTTP client and of callers that take addresses apart.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tovane::net {

// An absolute http or https URL taken apart for sending.
struct http_url {
  bool tls = false;
  std::string host;         // without brackets, lower case
  unsigned short port = 0;  // the default port of the scheme when none is written
  std::string host_header;  // host as written in "host", with the port when it is not the default
  std::string target;       // path and query; "/" when the path is empty
  std::string text;         // the normalised whole URL, as error texts show it
  bool host_is_ip = false;
};

// Takes an absolute http(s) URL apart; fails with "builder error" (and " for url (…)" when the
// text parses as a URL) when it does not parse, has another scheme or has no host.
result<http_url> parse_http_url(std::string_view url);

// The absolute URL a Location value names, resolved against the URL that answered it.
std::optional<std::string> resolve_location(std::string_view base_url, std::string_view location);

// The host of an address: the text after the first "://" up to its first "/", without a
// bracketed IPv6 host's brackets and without a port; none when there is no "://" or no host.
std::optional<std::string> url_host(std::string_view url);

// The base with every trailing '/' removed, followed directly by the path.
std::string join_url(std::string_view base, std::string_view path);

}  // namespace tovane::net
