/*
 * Turns a remote-page pattern into an exact scheme, host and optional port, and tests page
 * addresses against it. Pattern and address both go through parse_origin, so letter case and a
 * spelled-out default port make no difference.
 */
#include "manifest/url_pattern.hpp"

#include "manifest/web_origin.hpp"

namespace tovane::manifest {

tovane::result<url_pattern> url_pattern::compile(std::string_view source) {
  const auto bad = [&] { return tovane::fail("unsupported URL pattern: " + std::string(source)); };
  std::string text(source);
  bool any_port = false;

  // The path is widened to anything when absent, "/" or "*"; other paths are not supported.
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string::npos) return bad();
  const auto path_start = text.find('/', scheme_end + 3);
  if (path_start != std::string::npos) {
    const auto path = text.substr(path_start);
    if (path != "/" && path != "/*") return bad();
    text.erase(path_start);
  }
  if (text.size() > 2 && text.compare(text.size() - 2, 2, ":*") == 0) {
    any_port = true;
    text.erase(text.size() - 2);
  }

  const auto origin = parse_origin(text);
  if (!origin) return bad();
  url_pattern pattern;
  pattern.source_ = std::string(source);
  pattern.scheme_ = origin->scheme;
  pattern.host_ = origin->host;
  // Left unset, port_ makes matches skip the port comparison.
  if (!any_port) pattern.port_ = origin->port;
  return pattern;
}

bool url_pattern::matches(std::string_view url) const {
  const auto origin = parse_origin(url);
  if (!origin) return false;
  return origin->scheme == scheme_ && origin->host == host_ && (!port_ || origin->port == *port_);
}

}  // namespace tovane::manifest
