#include "hub/server_address.hpp"

#include <cctype>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace tovane::hub {
namespace {

bool has_unicode_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto cp = utf8::decode(text, pos);
    if (!cp)
      ++pos;
    else if (is_unicode_space(*cp))
      return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> normalize_fingerprint(std::string_view text) {
  std::string kept;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const auto cp = utf8::decode(text, pos);
    if (!cp) {
      // An undecodable byte is kept, so that the checks below refuse the text instead of accepting
      // it with the byte dropped.
      ++pos;
      kept.push_back(text[at]);
    } else if (!is_unicode_space(*cp) && *cp != U':') {
      kept.append(text.substr(at, pos - at));
    }
  }
  // Only ASCII can end up valid, and no other character lower-cases to a hexadecimal digit.
  if (kept.size() != 64) return std::nullopt;
  for (char& c : kept) {
    c = ascii_lower(c);
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return kept;
}

result<std::string> validate_server_url(std::string_view text) {
  std::string_view rest = trim_unicode_space(text);
  if (rest.starts_with("http://")) return fail("Alleen https:// is toegestaan voor een Tovane Server.");
  if (rest.starts_with("https://")) rest.remove_prefix(8);
  rest = rest.substr(0, rest.find('/'));
  rest = trim_unicode_space(rest);
  // An "@" would make the part before it user information and the part after it the real host.
  if (rest.empty() || has_unicode_space(rest) || rest.find('@') != std::string_view::npos)
    return fail("Geen geldig adres.");
  return "https://" + std::string(rest);
}

}  // namespace tovane::hub
