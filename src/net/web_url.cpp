/*
 * Parses URLs leniently, as browsers do, and writes them back in one normal form. parse_any_url
 * does the work: it cleans the input, reads the scheme, then splits off authority, path, query and
 * fragment, each with its own checks and encoding. Schemes known to special_port get host parsing,
 * path normalisation and separate parts; others stay closer to what was written and yield only
 * text. The public functions wrap this parse, and two of them first pass through a filter for http
 * and https.
 */
#include "net/web_url.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <vector>

#include <boost/url/parse.hpp>

#include "base/text.hpp"
#include "net/percent_encoding.hpp"

namespace tovane::net {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
std::string clean_input(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string out;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

// Bytes outside visible ASCII, and those in `also`, percent-encoded.
std::string encode_outside_visible_ascii(std::string_view text, std::string_view also) {
  // "%" is not among the encoded bytes, so escapes already present pass through and are not
  // encoded twice: "a b%20" becomes "a%20b%20".
  return net::percent_encode(text, [also](unsigned char b) {
    return b < 0x21 || b > 0x7E || also.find(static_cast<char>(b)) != std::string_view::npos;
  });
}

// Gives one part more than there are separators, empty ones included, so the result is never
// empty: "a..b" gives "a", "" and "b". The parts point into the text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// One part of an IPv4 address: "0x" hexadecimal, a leading "0" octal, else decimal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
    // A bare "0x" counts as zero.
    if (part.empty()) return 0;
  } else if (part.size() >= 2 && part[0] == '0') {
    // The size test leaves a lone "0" to the decimal branch.
    base = 8;
    part.remove_prefix(1);
  }
  // Twelve digits of base 16 fill 48 bits, so the sum below cannot overflow. An empty part, as in
  // "1..2", is refused here.
  if (part.empty() || part.size() > 12) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : part) {
    // The 99 exceeds every base, so a byte that is no digit fails the next test, as does the 8 in
    // the octal "08".
    const int digit = is_digit(c)                                    ? c - '0'
                      : std::isxdigit(static_cast<unsigned char>(c)) ? ascii_lower(c) - 'a' + 10
                                                                     : 99;
    if (digit >= base) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }
  return value;
}

// A host whose last label is a number is an IPv4 address, written as a dotted quad.
tovane::result<std::string> ipv4_host(std::string_view host) {
  // One trailing dot is allowed, as in "127.0.0.1."; a second one leaves an empty part, which is
  // refused.
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  const auto parts = split(host, '.');
  // More than four parts would also make the shifts below negative.
  if (parts.size() > 4) return tovane::fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    const auto number = ipv4_number(part);
    if (!number) return tovane::fail("invalid IPv4 address");
    numbers.push_back(*number);
  }
  std::uint64_t address = 0;
  // Each part but the last is one byte, placed from the top: in "127.1" the 127 is shifted by 24
  // bits.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return tovane::fail("invalid IPv4 address");
    address += numbers[i] << (8 * (3 - i));
  }
  const std::uint64_t last_limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit) return tovane::fail("invalid IPv4 address");
  address += numbers.back();
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// Decides whether a host must be an IPv4 address. Only the last label counts, so "a.1" is sent to
// ipv4_host and refused there, while "1.a" remains a name. A last label of just "0x" counts as a
// number too.
bool ends_in_number(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  const auto dot = host.rfind('.');
  const auto last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
         std::all_of(last.begin() + 2, last.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Yields the normal form of a special scheme's host: a checked IPv6 literal with its brackets, a
// dotted quad, or a lower-case name. The IPv6 text changes only in case and is not shortened.
tovane::result<std::string> parse_host(std::string_view written) {
  if (written.empty()) return tovane::fail("empty host");
  if (written.front() == '[') {
    // A lone "[" fails here, so at least two bytes remain for the cut below.
    if (written.back() != ']') return tovane::fail("invalid IPv6 address");
    const auto inner = written.substr(1, written.size() - 2);
    if (!boost::urls::parse_ipv6_address(inner)) return tovane::fail("invalid IPv6 address");
    return ascii_lowercase(written);
  }
  // Decoding comes before the checks so that they see the real bytes: "ex%41mple.com" becomes
  // "example.com", while "a%2Fb" turns into "a/b" and is refused for its slash.
  std::string host = ascii_lowercase(percent_decode(written));
  if (host.empty()) return tovane::fail("empty host");
  // International names would need mapping to their ASCII form, which this build does not do.
  for (char c : host)
    if (static_cast<unsigned char>(c) >= 0x80) return tovane::fail("invalid international domain name");
  // "%" is listed because one that survives decoding was not a proper escape.
  static constexpr std::string_view forbidden = " #%/:<>?@[\\]^|";
  for (char c : host) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || forbidden.find(c) != std::string_view::npos)
      return tovane::fail("invalid domain character");
  }
  if (ends_in_number(host)) return ipv4_host(host);
  return host;
}

// The path with "." and ".." segments (also written %2e) resolved.
std::string normalise_path(std::string_view path) {
  // The path must not be empty, and its first byte must be a slash or backslash, since that byte
  // is dropped before splitting. The segments point into this copy, so it has to live through the
  // loop.
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  std::vector<std::string> out;
  const auto segments = split(std::string_view(p).substr(1), '/');
  for (std::size_t i = 0; i < segments.size(); ++i) {
    std::string seg(segments[i]);
    // The folded copy serves only the comparison; an ordinary segment keeps its case.
    const std::string folded = ascii_lowercase(seg);
    const bool last = i + 1 == segments.size();
    if (folded == "." || folded == "%2e") {
      // A dot segment at the end leaves an empty segment, which keeps the closing slash: "/a/."
      // becomes "/a/".
      if (last) out.emplace_back();
    } else if (folded == ".." || folded == ".%2e" || folded == "%2e." || folded == "%2e%2e") {
      // Going above the root has no effect: "/../a" becomes "/a", while "/a/b/../c" becomes
      // "/a/c".
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else {
      out.push_back(encode_outside_visible_ascii(seg, "\"<>`{}"));
    }
  }
  std::string joined;
  for (const auto& seg : out) joined += "/" + seg;
  return joined.empty() ? "/" : joined;
}

// The default port of a special scheme; empty for "file"; none for other schemes.
std::optional<std::string_view> special_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  if (scheme == "file") return "";
  return std::nullopt;
}

// A host of a scheme that is not special: kept as written, with bytes outside ASCII encoded.
tovane::result<std::string> parse_opaque_host(std::string_view written) {
  // A bracketed host must be a valid IPv6 address under these schemes too.
  if (!written.empty() && written.front() == '[') return parse_host(written);
  // "%" is allowed here, unlike in parse_host, because this host is not decoded and its escapes
  // stay.
  static constexpr std::string_view forbidden = " #/:<>?@[\\]^|";
  for (char c : written) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0 || b == '\t' || b == '\n' || b == '\r' || forbidden.find(c) != std::string_view::npos)
      return tovane::fail("invalid domain character");
  }
  return encode_outside_visible_ascii(written, "");
}

// The host and port point into the authority that was split, so its text must outlive them; the
// user information is an encoded copy.
struct split_authority {
  std::string userinfo;
  std::string_view host;
  std::string_view port;
};

// Splits "user@host:port" without judging the host or port, which are checked by the caller's next
// steps.
split_authority take_authority_apart(std::string_view authority) {
  split_authority out;
  // The last "@" ends the user information, so an earlier one belongs to it.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    out.userinfo = encode_outside_visible_ascii(authority.substr(0, at), "\"<>`{}#?/[]^|");
    authority.remove_prefix(at + 1);
  }
  out.host = authority;
  const auto bracket = authority.rfind(']');
  const auto port_colon = authority.rfind(':');
  // A colon counts as the port separator only after the closing bracket: "[::1]:80" has port "80",
  // while "[::1]" has none.
  if (port_colon != std::string_view::npos && (bracket == std::string_view::npos || port_colon > bracket)) {
    out.host = authority.substr(0, port_colon);
    out.port = authority.substr(port_colon + 1);
  }
  return out;
}

// ":port" when a port is written and differs from the default, else empty.
tovane::result<std::string> parse_port(std::string_view port_text, std::string_view default_port) {
  // A colon with nothing after it counts as no port.
  if (port_text.empty()) return std::string();
  if (!std::all_of(port_text.begin(), port_text.end(), is_digit)) return tovane::fail("invalid port number");
  // Drops leading zeros but keeps one digit if all are zeros: "0080" becomes "80" and "000"
  // becomes "0". The comparison with the default port relies on this form.
  const auto digits = port_text.substr(std::min(port_text.find_first_not_of('0'), port_text.size() - 1));
  // The length test runs first, so stoul sees at most five digits and cannot overflow.
  if (digits.size() > 5 || std::stoul(std::string(digits)) > 65535) return tovane::fail("invalid port number");
  if (digits == default_port) return std::string();
  return ':' + std::string(digits);
}

// Query and fragment split off the rest of the text, each encoded by its own rules.
struct tail {
  // Points into the text given to take_tail, which must outlive it.
  std::string_view path;
  // An empty value differs from none: "/a?" keeps its question mark, "/a" gets none.
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // "?query#fragment", each part only when written.
  std::string suffix() const { return (query ? "?" + *query : "") + (fragment ? "#" + *fragment : ""); }
};

// Cuts from the back of the text and leaves the path uncoded, because the callers encode it by
// different rules.
tail take_tail(std::string_view rest, bool special) {
  tail out;
  // The fragment goes first because a "?" after the "#" belongs to it: "/a#b?c" has no query.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    out.fragment = encode_outside_visible_ascii(rest.substr(hash + 1), "\"<>`");
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    // The single quote is encoded only in queries of special schemes.
    out.query = encode_outside_visible_ascii(rest.substr(question + 1), special ? "\"<>'" : "\"<>");
    rest = rest.substr(0, question);
  }
  out.path = rest;
  return out;
}

// A parsed URL: its scheme, and for the special schemes its parts; the text is the serialised form.
struct parsed_url {
  std::string scheme;
  std::string text;
  // Set for the schemes special_port knows, http and https among them, and empty for others.
  std::optional<web_url_parts> parts;
};

tovane::result<parsed_url> parse_any_url(std::string_view text) {
  if (text.size() > 0xFFFFFFFFu) return tovane::fail("URLs more than 4 GB are not supported");
  // The views taken below point into this string, so it must stay unchanged until the function
  // returns.
  const std::string input = clean_input(text);
  std::size_t colon = 0;
  if (input.empty() || !is_alpha(input[0])) return tovane::fail("relative URL without a base");
  while (colon < input.size() && (std::isalnum(static_cast<unsigned char>(input[colon])) || input[colon] == '+' ||
                                  input[colon] == '-' || input[colon] == '.'))
    ++colon;
  // The scheme must run straight up to a colon: "a/b:c" stops at the slash and counts as relative.
  if (colon >= input.size() || input[colon] != ':') return tovane::fail("relative URL without a base");
  std::string scheme = input.substr(0, colon);
  scheme = ascii_lowercase(scheme);
  std::string_view rest = std::string_view(input).substr(colon + 1);
  const auto default_port = special_port(scheme);

  if (!default_port) {
    // Without "//" the rest is an opaque path; with it, an authority and a path follow.
    if (rest.substr(0, 2) != "//") {
      const auto parts = take_tail(rest, false);
      // "mailto:a b" becomes "mailto:a%20b"; an opaque path has no segments to resolve.
      return parsed_url{scheme, scheme + ":" + encode_outside_visible_ascii(parts.path, "") + parts.suffix(), {}};
    }
    rest.remove_prefix(2);
    const auto authority_end = rest.find_first_of("/?#");
    const auto pieces = take_authority_apart(rest.substr(0, authority_end));
    // The check avoids substr with npos, which would throw when nothing follows the authority.
    rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
    auto host = parse_opaque_host(pieces.host);
    if (!host) return tovane::fail(host.error());
    // An empty default equals no written port, so each port given is kept.
    auto port = parse_port(pieces.port, "");
    if (!port) return tovane::fail(port.error());
    if (host->empty() && (!pieces.userinfo.empty() || !port->empty())) return tovane::fail("empty host");
    const auto parts = take_tail(rest, false);
    std::string out = scheme + "://" + (pieces.userinfo.empty() ? "" : pieces.userinfo + "@") + *host + *port;
    // Dot segments and backslashes stay in this path; only bytes are encoded.
    out += encode_outside_visible_ascii(parts.path, "\"<>`{}") + parts.suffix();
    return parsed_url{scheme, out, {}};
  }

  // A file URL's authority follows exactly two slashes and may be empty ("file:///x").
  for (int strip = 0; !rest.empty() && (rest.front() == '/' || rest.front() == '\\') && (scheme != "file" || strip < 2);
       ++strip)
    rest.remove_prefix(1);
  // A backslash ends the authority here just as a slash does, and normalise_path later turns it
  // into one.
  const auto authority_end = rest.find_first_of("/\\?#");
  const auto pieces = take_authority_apart(rest.substr(0, authority_end));
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  std::string host_text;
  if (scheme == "file") {
    // A file URL may name no host; "localhost" means none.
    if (!pieces.host.empty()) {
      auto host = parse_host(pieces.host);
      if (!host) return tovane::fail(host.error());
      if (*host != "localhost") host_text = *host;
    }
  } else {
    // Unlike "file", these schemes need a host, and parse_host refuses an empty one.
    auto host = parse_host(pieces.host);
    if (!host) return tovane::fail(host.error());
    host_text = *host;
  }
  auto port = parse_port(pieces.port, *default_port);
  if (!port) return tovane::fail(port.error());

  auto after = take_tail(rest, true);
  // The scheme is copied, not moved, because the return below still needs it. parse_port returns
  // ":8080", so its colon is cut off here and serialize puts it back.
  web_url_parts parts{scheme,
                      pieces.userinfo,
                      std::move(host_text),
                      port->empty() ? std::string() : port->substr(1),
                      after.path.empty() ? "/" : normalise_path(after.path),
                      std::move(after.query),
                      std::move(after.fragment)};
  // Must run before the parts are moved into the result.
  std::string serialised = parts.serialize();
  return parsed_url{scheme, std::move(serialised), std::move(parts)};
}

// The parse, refused for schemes other than http and https.
tovane::result<parsed_url> parse_http_url_of_any(std::string_view text) {
  // The scheme is judged after the full parse, so a malformed URL reports its own error, not the
  // unsupported scheme.
  auto parsed = parse_any_url(text);
  if (!parsed) return tovane::fail(parsed.error());
  if (parsed->scheme != "http" && parsed->scheme != "https") return tovane::fail("unsupported URL scheme");
  return parsed;
}

}  // namespace

// Accepts every scheme and keeps just the scheme and the normal form.
tovane::result<web_url> parse_web_url(std::string_view text) {
  auto parsed = parse_any_url(text);
  if (!parsed) return tovane::fail(parsed.error());
  return web_url{std::move(parsed->scheme), std::move(parsed->text)};
}

tovane::result<std::string> parse_http_web_url(std::string_view text) {
  auto parsed = parse_http_url_of_any(text);
  if (!parsed) return tovane::fail(parsed.error());
  return std::move(parsed->text);
}

// Joins the fields without encoding or checking them, so they must already be in normal form. The
// port has no colon of its own, and a query or fragment that is set but empty still writes its
// mark.
std::string web_url_parts::serialize() const {
  std::string out = scheme + "://" + (userinfo.empty() ? "" : userinfo + "@") + host + (port.empty() ? "" : ":" + port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

tovane::result<web_url_parts> parse_web_url_parts(std::string_view text) {
  auto parsed = parse_http_url_of_any(text);
  if (!parsed) return tovane::fail(parsed.error());
  // The parts are present without a test because http and https are both special schemes.
  return std::move(*parsed->parts);
}

}  // namespace tovane::net
