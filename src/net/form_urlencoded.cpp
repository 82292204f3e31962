#include "net/form_urlencoded.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "net/percent_encoding.hpp"

namespace tovane::net {
namespace {

// "+" as a space and "%XX" as its byte; a "%" without two hexadecimal digits stays as written.
std::string decode_part(std::string_view text) {
  std::string plus_as_space(text);
  std::replace(plus_as_space.begin(), plus_as_space.end(), '+', ' ');
  const std::string bytes = percent_decode(plus_as_space);
  std::string out;
  std::size_t pos = 0;
  while (pos < bytes.size()) utf8::append(out, utf8::decode_lossy(bytes, pos));
  return out;
}

}  // namespace

std::string form_encode(std::string_view text) {
  // A space is left for the "+" below; "+" itself is escaped, so no other "+" can be confused with it.
  std::string out = percent_encode(text, [](unsigned char b) {
    return !((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '*' || b == '-' ||
             b == '.' || b == '_' || b == ' ');
  });
  std::replace(out.begin(), out.end(), ' ', '+');
  return out;
}

std::string form_serialize(const form_pairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += form_encode(name) + "=" + form_encode(value);
  }
  return out;
}

form_pairs form_decode(std::string_view query) {
  form_pairs out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    const auto name = piece.substr(0, eq);
    const auto value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    out.emplace_back(decode_part(name), decode_part(value));
  }
  return out;
}

}  // namespace tovane::net
