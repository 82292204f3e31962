/*
 * Builds quoted, escaped text for log lines. Each round of the loop lets the lossy decoder take
 * one code point and advance the position, then appends it either as it is or as an escape. Broken
 * bytes therefore cannot stop the loop.
 */
#include "base/debug_text.hpp"

#include <cstdio>

#include <unicode/uchar.h>

#include "base/utf8.hpp"

namespace tovane {
namespace {

// Whether a code point above ASCII shows as a visible character of its own.
bool prints(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  // Checked before the category, since a combining mark would otherwise fall to the default and
  // draw itself onto the preceding character.
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return false;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR: return false;
    default: return true;
  }
}

void append_escaped(std::string& out, char32_t cp) {
  switch (cp) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\0': out += "\\0"; return;
    default: break;
  }
  // ASCII is decided by range, 0x20 to 0x7E, without asking ICU.
  const bool visible = cp < 0x80 ? (cp >= 0x20 && cp < 0x7F) : prints(cp);
  if (visible) {
    utf8::append(out, cp);
    return;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
  out += buf;
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) append_escaped(out, utf8::decode_lossy(text, pos));
  out.push_back('"');
  return out;
}

std::string debug_optional(const std::optional<std::string_view>& text) {
  if (!text) return "None";
  return "Some(" + debug_quoted(*text) + ")";
}

}  // namespace tovane
