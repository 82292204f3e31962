#pragma once
// Web addresses parsed by the web's URL rules (http and https only): the addresses the shell shows
// in its own windows, the sign-in's authorization endpoint and the requests its redirect listener gets.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tovane::net {

// An absolute http or https address taken apart, each part in its serialised form.
struct web_url {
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

// The parts of an absolute http or https address; fails as parse_web_url does.
tovane::result<web_url> parse_web_url_parts(std::string_view text);


// The serialised form of an absolute http or https address (scheme and host in lower case, default
// port dropped, "." and ".." segments resolved, an empty path written "/"). Fails with the URL
// parser's text: "relative URL without a base", "empty host", "invalid port number",
// "invalid IPv4 address", "invalid IPv6 address", "invalid domain character"; any other scheme
// fails with "unsupported URL scheme". Any thread.
tovane::result<std::string> parse_web_url(std::string_view text);

}  // namespace tovane::net
