#include "framework/gtk/desktop_entry.hpp"

namespace tovane::framework::gtk {

tovane::result<std::string> desktop_exec_value(const std::string& program) {
  // The Exec rules first: quoted, with a backslash before these four, and "%%" for a percent sign.
  std::string quoted = "\"";
  for (char c : program) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return tovane::fail("the program path holds a control character: " + program);
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  quoted += "\" %u";
  // Then the rule for every string value of the entry: each backslash is written twice.
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace tovane::framework::gtk
