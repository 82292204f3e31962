/*
 * Prepares header fields, targets and server names for forwarding; each function returns a new
 * value and leaves its input unchanged.
 */
#include "hub/proxy/request_rules.hpp"

#include <vector>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace tovane::hub {

net::header_list in_header_map_order(const net::header_list& fields) {
  net::header_list out;
  out.reserve(fields.size());
  std::vector<bool> taken(fields.size(), false);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (taken[i]) continue;
    const std::string name = ascii_lowercase(fields[i].name);
    for (std::size_t j = i; j < fields.size(); ++j) {
      // Later fields of the same name move up behind the first and keep their order: A, B, a comes
      // out as a, a, b.
      if (taken[j] || ascii_lowercase(fields[j].name) != name) continue;
      taken[j] = true;
      out.push_back({name, fields[j].value});
    }
  }
  return out;
}

std::string path_and_query(std::string_view target) {
  if (target.starts_with("/")) return std::string(target);
  const auto scheme = target.find("://");
  // A target in neither form, such as "*", becomes the root path.
  if (scheme == std::string_view::npos) return "/";
  const auto start = target.find_first_of("/?", scheme + 3);
  if (start == std::string_view::npos) return "/";
  // A query right after the authority gets a root path: "?x=1" becomes "/?x=1".
  if (target[start] == '?') return '/' + std::string(target.substr(start));
  return std::string(target.substr(start));
}

std::string header_safe_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t pos = 0; pos < name.size();) {
    // Works per code point, so a two-byte "é" gives one "?"; a CR or LF becomes "?" too.
    const char32_t c = utf8::decode_lossy(name, pos);
    out.push_back(c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '?');
  }
  return out;
}

}  // namespace tovane::hub
