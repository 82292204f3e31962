#include "base/utf8.hpp"

#include <cstdint>

namespace tovane {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of s (0 when it is invalid).
std::size_t valid_sequence_length(std::string_view s, char32_t* out) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t c = b(0);
  if (c < 0x80) {
    *out = c;
    return 1;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; min = 0x80; }
  else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; min = 0x800; }
  else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; min = 0x10000; }
  else return 0;
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *out = cp;
  return len;
}

// A maximal invalid prefix, replaced by one U+FFFD: the lead byte plus the continuation bytes that
// could still have belonged to it.
std::size_t invalid_prefix_length(std::string_view s) {
  std::size_t n = 1;
  while (n < s.size() && n < 4 && (static_cast<std::uint8_t>(s[n]) & 0xC0) == 0x80) {
    char32_t ignored = 0;
    if (valid_sequence_length(s.substr(n), &ignored) != 0) break;
    ++n;
  }
  const auto lead = static_cast<std::uint8_t>(s[0]);
  if ((lead & 0xC0) == 0x80 || lead < 0xC2 || lead > 0xF4) return 1;
  return n;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    char32_t cp = 0;
    if (const std::size_t len = valid_sequence_length(bytes, &cp); len != 0) {
      out.append(bytes.substr(0, len));
      bytes.remove_prefix(len);
    } else {
      out.append(replacement);
      bytes.remove_prefix(invalid_prefix_length(bytes));
    }
  }
  return out;
}

std::string_view trim_unicode_space(std::string_view text) {
  while (!text.empty()) {
    char32_t cp = 0;
    const std::size_t len = valid_sequence_length(text, &cp);
    if (len == 0 || !is_white_space(cp)) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    // Step back to the start of the last character (at most 4 bytes).
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    char32_t cp = 0;
    const std::string_view last = text.substr(start);
    if (valid_sequence_length(last, &cp) != last.size() || !is_white_space(cp)) break;
    text.remove_suffix(last.size());
  }
  return text;
}

}  // namespace tovane
