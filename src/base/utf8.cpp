/*
 * Converts between UTF-8 bytes and code points. decode is the strict core: first_invalid walks a
 * text with it, and decode_lossy tries it first and works out how much to skip only when it
 * refuses. The position passed by reference carries progress from one call to the next.
 */
#include "base/utf8.hpp"

namespace tovane::utf8 {

std::optional<char32_t> decode(std::string_view text, std::size_t& pos) {
  const std::size_t n = text.size();
  if (pos >= n) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (pos + length > n) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The minimum catches overlong forms: E0 80 80 decodes to 0, below 0x800. ED A0 80 gives 0xD800,
  // a surrogate, and is refused too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  // The position moves only here, after every check, so a refusal leaves it where it was.
  pos += length;
  return cp;
}

char32_t decode_lossy(std::string_view text, std::size_t& pos) {
  if (const auto cp = decode(text, pos)) return *cp;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The lead byte is consumed whatever it is, so a caller's loop always advances.
  const unsigned char b0 = byte(pos++);
  std::size_t more = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the byte after the lead
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    more = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    more = 2;
    // These four leads narrow the second byte, which rules out overlong forms, surrogates and
    // values above 0x10FFFF before they are skipped as one sequence.
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    more = 3;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  }
  // The narrowed range holds for the second byte only, then resets. For E2 82 41 the loop takes 82
  // and stops at 41, so the letter A is decoded next.
  for (; more > 0 && pos < text.size(); --more, low = 0x80, high = 0xBF) {
    const unsigned char b = byte(pos);
    if (b < low || b > high) break;
    ++pos;
  }
  return 0xFFFD;
}

std::optional<std::size_t> first_invalid(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // ASCII bytes pass without a call to decode.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t at = pos;
    if (!decode(text, pos)) return at;
  }
  return std::nullopt;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace tovane::utf8
