#pragma once
// Web addresses the shell shows in its own windows: parsed by the web's URL rules, http and https only.

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tovane::lib {

// The serialised form of an absolute http or https address (scheme and host in lower case, default
// port dropped, "." and ".." segments resolved, an empty path written "/"). Fails with the URL
// parser's text: "relative URL without a base", "empty host", "invalid port number",
// "invalid IPv4 address", "invalid IPv6 address", "invalid domain character"; any other scheme
// fails with "unsupported URL scheme". Any thread.
tovane::result<std::string> parse_web_url(std::string_view text);

}  // namespace tovane::lib
