#pragma once
// The Exec value of a desktop entry that runs a program with one URL.

#include <string>

#include "base/result.hpp"

namespace tovane::framework::gtk {

// The program quoted as the entry format asks ("%%" for a percent sign, a backslash before '"',
// '`', '$' and '\', then every backslash doubled), followed by the URL field code " %u". Fails for
// a path with a control character, which the entry's one-line value cannot hold.
tovane::result<std::string> desktop_exec_value(const std::string& program);

}  // namespace tovane::framework::gtk
