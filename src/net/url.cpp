#include "net/url.hpp"

#include <algorithm>
#include <cctype>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

namespace tovane::net {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

result<http_url> parse_http_url(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return fail("builder error");
  const boost::urls::url_view& view = *parsed;

  http_url out;
  const std::string scheme = lower(view.scheme());
  const bool has_host = view.has_authority() && !view.encoded_host().empty();
  std::string host_written;
  if (view.host_type() == boost::urls::host_type::ipv6) {
    out.host = lower(view.host_ipv6_address().to_string());
    host_written = "[" + out.host + "]";
    out.host_is_ip = true;
  } else {
    out.host = lower(view.encoded_host());
    host_written = out.host;
    out.host_is_ip = view.host_type() == boost::urls::host_type::ipv4;
  }
  out.target = view.encoded_path().empty() ? "/" : std::string(view.encoded_path());
  if (view.has_query()) out.target += "?" + std::string(view.encoded_query());

  const bool known = scheme == "http" || scheme == "https";
  out.tls = scheme == "https";
  const unsigned short default_port = out.tls ? 443 : 80;
  out.port = default_port;
  bool port_ok = true;
  if (view.has_port() && !view.port().empty()) {
    const auto number = view.port_number();
    const std::string written(view.port());
    port_ok = number != 0 || std::all_of(written.begin(), written.end(), [](char c) { return c == '0'; });
    if (number != 0) out.port = number;
  }
  out.host_header = host_written;
  if (out.port != default_port) out.host_header += ":" + std::to_string(out.port);
  out.text = scheme + "://" + (has_host ? out.host_header : std::string()) + out.target;
  if (view.has_fragment()) out.text += "#" + std::string(view.encoded_fragment());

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

}  // namespace tovane::net
