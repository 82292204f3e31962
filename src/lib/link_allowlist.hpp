#pragma once
// The allowlist of web addresses the shell opens in the user's browser.

#include <span>
#include <string>
#include <string_view>

namespace tovane::lib {

// The eight allowed origins ("https://" and a host, no port, no trailing "/"), in order: the
// product's first and second domain, the identity service and Ollama, each bare and with "www.".
std::span<const std::string> allowed_link_origins();

// Whether the address equals an allowed origin or continues it with "/", "#" or "?". Compared
// byte for byte, without parsing or normalising, so look-alike hosts, ports, user info, another
// scheme or other letter case are refused.
bool is_url_allowed(std::string_view url);

// The documentation page on the product's web site (an allowed address, path "/docs/").
std::string documentation_url();

}  // namespace tovane::lib
