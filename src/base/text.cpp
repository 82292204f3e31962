#include "base/text.hpp"

#include <algorithm>
#include <cstddef>

#include "base/utf8.hpp"

namespace tovane {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view text) {
  // Start: skip space code points. End: the end of the last code point that is not space.
  std::size_t pos = 0;
  std::size_t begin = text.size();
  std::size_t end = 0;
  bool seen = false;
  while (pos < text.size()) {
    const std::size_t at = pos;
    const auto cp = utf8::decode(text, pos);
    if (!cp) {
      ++pos;  // not expected for valid text; treat a stray byte as content
    } else if (is_unicode_space(*cp)) {
      continue;
    }
    if (!seen) begin = at, seen = true;
    end = pos;
  }
  if (!seen) return {};
  return text.substr(begin, end - begin);
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equals_ascii_case_blind(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool starts_with_ascii_case_blind(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() && equals_ascii_case_blind(text.substr(0, prefix.size()), prefix);
}

}  // namespace tovane
