#pragma once
// Addresses parsed by the web's URL rules (absolute URLs, no base), for every scheme.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tovane::net {

// A parsed absolute URL: its scheme in lower case and its serialised form.
struct web_url {
  std::string scheme;
  std::string text;
};

// Parses an absolute URL of any scheme. Special schemes (http, https, ws, wss, ftp, file) get
// their host parsed as a domain or an IP address, the scheme's default port dropped and "." and
// ".." segments resolved; other schemes keep an opaque host or an opaque path. Fails with the
// parser's text: "relative URL without a base", "empty host", "invalid port number",
// "invalid IPv4 address", "invalid IPv6 address", "invalid domain character",
// "invalid international domain name" (no international names are mapped) or
// "URLs more than 4 GB are not supported". Any thread.
tovane::result<web_url> parse_web_url(std::string_view text);

// The serialised form of an absolute http or https URL; parse failures as parse_web_url, any
// other scheme fails with "unsupported URL scheme". Any thread.
tovane::result<std::string> parse_http_web_url(std::string_view text);

// An absolute http or https address taken apart, each part in its serialised form.
struct web_url_parts {
  std::string scheme;                   // "http" or "https"
  std::string userinfo;                 // percent-encoded, without the "@"; empty when none
  std::string host;                     // lower case; an IPv4 address as a dotted quad; IPv6 in brackets
  std::string port;                     // decimal; empty when none was written or it is the default
  std::string path;                     // "." and ".." resolved, "\\" read as "/", never empty
  std::optional<std::string> query;     // without its "?"
  std::optional<std::string> fragment;  // without its "#"

  // The whole address in its serialised form.
  std::string serialize() const;
};

// The parts of an absolute http or https address; fails as parse_http_web_url does. Any thread.
tovane::result<web_url_parts> parse_web_url_parts(std::string_view text);

}  // namespace tovane::net
