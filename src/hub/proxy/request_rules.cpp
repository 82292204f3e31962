#include "hub/proxy/request_rules.hpp"

#include <vector>

#include "base/utf8.hpp"

namespace tovane::hub {
namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

}  // namespace

net::header_list in_header_map_order(const net::header_list& fields) {
  net::header_list out;
  out.reserve(fields.size());
  std::vector<bool> taken(fields.size(), false);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (taken[i]) continue;
    const std::string name = lower_ascii(fields[i].name);
    for (std::size_t j = i; j < fields.size(); ++j) {
      if (taken[j] || lower_ascii(fields[j].name) != name) continue;
      taken[j] = true;
      out.push_back({name, fields[j].value});
    }
  }
  return out;
}

std::string path_and_query(std::string_view target) {
  if (target.starts_with("/")) return std::string(target);
  const auto scheme = target.find("://");
  if (scheme == std::string_view::npos) return "/";
  const auto start = target.find_first_of("/?", scheme + 3);
  if (start == std::string_view::npos) return "/";
  if (target[start] == '?') return "/" + std::string(target.substr(start));
  return std::string(target.substr(start));
}

std::string header_safe_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t pos = 0; pos < name.size();) {
    const char32_t c = utf8::decode_lossy(name, pos);
    out.push_back(c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '?');
  }
  return out;
}

}  // namespace tovane::hub
