/*
 * Takes http and https URLs apart for sending, resolves redirect targets, and offers two plain
 * text helpers. parse_http_url lets Boost.URL do the strict parsing, on an escaped copy when the
 * path, query or fragment holds bytes Boost would refuse, and then fetches the target from the
 * original text through raw_target. url_host and join_url only search and cut the text, so they
 * also accept addresses that the strict parser refuses.
 */
#include "net/url.hpp"

#include <algorithm>
#include <cctype>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include "base/text.hpp"
#include "net/percent_encoding.hpp"

namespace tovane::net {
namespace {

// Bytes that browsers send unescaped in a path or query although RFC 3986 refuses them.
bool is_lenient_byte(char c) { return std::string_view("{}|^`\"").find(c) != std::string_view::npos; }

// The path and query exactly as written: from the first "/" or "?" after the authority to any "#".
std::string raw_target(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const auto start = url.find_first_of("/?#", scheme_end + 3);
  if (start == std::string_view::npos || url[start] == '#') return "/";
  // Without a "#" the count is very large and substr cuts it to the end of the text.
  std::string target(url.substr(start, url.find('#', start) - start));
  // A request target must begin with a slash: "?q=1" becomes "/?q=1".
  if (target.front() == '?') target.insert(0, "/");
  return target;
}

}  // namespace

result<http_url> parse_http_url(std::string_view url) {
  // Parse with the lenient bytes escaped, then keep the target byte for byte.
  const auto scheme_end = url.find("://");
  const auto path_start = scheme_end == std::string_view::npos ? url.size() : url.find_first_of("/?#", scheme_end + 3);
  // An address that ends with its authority has no path_start, and substr would throw on npos.
  const std::string_view rest = path_start == std::string_view::npos ? std::string_view() : url.substr(path_start);
  const bool lenient = std::any_of(rest.begin(), rest.end(), is_lenient_byte);
  // Declared outside the branch because the parsed view points into it for the rest of the
  // function.
  std::string escaped;
  if (lenient) {
    escaped = std::string(url.substr(0, path_start)) +
              percent_encode(rest, [](unsigned char c) { return is_lenient_byte(static_cast<char>(c)); });
  }
  auto parsed = boost::urls::parse_uri(lenient ? std::string_view(escaped) : url);
  if (!parsed) return fail("builder error");
  const boost::urls::url_view& view = *parsed;

  http_url out;
  const std::string scheme = ascii_lowercase(view.scheme());
  const bool has_host = view.has_authority() && !view.encoded_host().empty();
  std::string host_written;
  if (view.host_type() == boost::urls::host_type::ipv6) {
    // Printing the parsed address gives different spellings one form: "[0:0:0:0:0:0:0:1]" becomes
    // "::1". The brackets return only in the Host value and the URL text.
    out.host = ascii_lowercase(view.host_ipv6_address().to_string());
    host_written = "[" + out.host + "]";
    out.host_is_ip = true;
  } else {
    out.host = ascii_lowercase(view.encoded_host());
    host_written = out.host;
    out.host_is_ip = view.host_type() == boost::urls::host_type::ipv4;
  }
  out.target = view.encoded_path().empty() ? "/" : std::string(view.encoded_path());
  if (view.has_query()) out.target += '?' + std::string(view.encoded_query());
  if (lenient) out.target = raw_target(url);

  const bool known = scheme == "http" || scheme == "https";
  out.tls = scheme == "https";
  const unsigned short default_port = out.tls ? 443 : 80;
  out.port = default_port;
  bool port_ok = true;
  if (view.has_port() && !view.port().empty()) {
    const auto number = view.port_number();
    const std::string written(view.port());
    // port_number() is 0 both for a written zero and for a number beyond 16 bits, so the digits
    // decide: "99999" is refused, while "0" passes and leaves the default port.
    port_ok = number != 0 || std::all_of(written.begin(), written.end(), [](char c) { return c == '0'; });
    if (number != 0) out.port = number;
  }
  out.host_header = host_written;
  if (out.port != default_port) out.host_header += ':' + std::to_string(out.port);
  out.text = scheme + "://" + (has_host ? out.host_header : std::string()) + out.target;
  if (view.has_fragment()) out.text += '#' + std::string(view.encoded_fragment());

  if (!known || !has_host || !port_ok) return fail("builder error for url (" + out.text + ")");
  return out;
}

std::optional<std::string> resolve_location(std::string_view base_url, std::string_view location) {
  auto base = boost::urls::parse_uri(base_url);
  auto ref = boost::urls::parse_uri_reference(location);
  if (!base || !ref) return std::nullopt;
  boost::urls::url dest;
  if (!boost::urls::resolve(*base, *ref, dest)) return std::nullopt;
  return std::string(dest.buffer());
}

std::optional<std::string> url_host(std::string_view url) {
  const auto start = url.find("://");
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(start + 3);
  if (const auto next = rest.find("://"); next != std::string_view::npos) rest = rest.substr(0, next);
  const std::string_view authority = rest.substr(0, rest.find('/'));
  std::string_view host;
  // The colons inside an IPv6 address must not be taken for a port separator: "[::1]:80" gives
  // "::1", whereas "h:80" is cut at its last colon.
  if (!authority.empty() && authority.front() == '[') {
    const std::string_view inner = authority.substr(1);
    host = inner.substr(0, inner.find(']'));
  } else {
    const auto colon = authority.rfind(':');
    host = colon == std::string_view::npos ? authority : authority.substr(0, colon);
  }
  if (host.empty()) return std::nullopt;
  return std::string(host);
}

std::string join_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url;
  url.reserve(base.size() + path.size());
  return url.append(base).append(path);
}

}  // namespace tovane::net
