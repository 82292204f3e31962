/*
 * Turns a value into JSON text by appending to one string that is passed down through the
 * recursion. The same walk serves both layouts: a negative indent drops line breaks and spaces.
 * Member names and string values share one escaper, while numbers, flags and null take the
 * library's own spelling.
 */
#include "json/writer.hpp"

#include <cstddef>
#include <string_view>

#include "base/utf8.hpp"

namespace tovane::json {
namespace {

void write_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c >= 0x80) {
      // Text set by code may hold stray bytes; they are written as U+FFFD so the file stays UTF-8.
      const std::size_t at = pos;
      // On success decode has moved pos past the sequence, so its bytes are copied unchanged. On
      // failure pos is set to one byte after the start, so the next byte gets its own try: a stray
      // 0xFF before "a" becomes U+FFFD and then "a".
      if (utf8::decode(s, pos)) {
        out.append(s.substr(at, pos - at));
      } else {
        out.append("\xEF\xBF\xBD");
        pos = at + 1;
      }
      continue;
    }
    ++pos;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

void newline(std::string& out, int indent, int level) {
  // This return also keeps a negative indent out of the conversion to size_t below. With indent 2
  // and level 3 the new line starts with 6 spaces.
  if (indent < 0) return;
  out.push_back('\n');
  out.append(static_cast<std::size_t>(indent * level), ' ');
}

void write_value(std::string& out, const value& v, int indent, int level) {
  switch (v.type()) {
    case value::value_t::object: {
      // Without this early return the pretty form would put a line break between the two braces.
      if (v.empty()) {
        out.append("{}");
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        newline(out, indent, level + 1);
        write_string(out, key);
        out.append(indent < 0 ? ":" : ": ");
        write_value(out, member, indent, level + 1);
      }
      // Members sit at level + 1, but the closing brace goes back to level, in line with the start
      // of the line that opened it.
      newline(out, indent, level);
      out.push_back('}');
      return;
    }
    case value::value_t::array: {
      if (v.empty()) {
        out.append("[]");
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& element : v) {
        if (!first) out.push_back(',');
        first = false;
        newline(out, indent, level + 1);
        write_value(out, element, indent, level + 1);
      }
      newline(out, indent, level);
      out.push_back(']');
      return;
    }
    case value::value_t::string: write_string(out, v.get_ref<const std::string&>()); return;
    // The library would dump a discarded value as text that is not JSON, so null stands in for it.
    case value::value_t::discarded: out.append("null"); return;
    default:
      // null, flags and numbers: the library's spelling keeps every number's value.
      out.append(v.dump());
      return;
  }
}

}  // namespace

std::string write_pretty(const value& v) {
  std::string out;
  write_value(out, v, 2, 0);
  return out;
}

std::string write_compact(const value& v) {
  std::string out;
  write_value(out, v, -1, 0);
  return out;
}

}  // namespace tovane::json
