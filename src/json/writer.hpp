#pragma once
// The exact JSON writers: members in the order the value holds them, strings escaped the
// program's one way (\" \\ \b \f \n \r \t, other controls as \u00xx, everything else as UTF-8).

#include <string>

#include "json/value.hpp"

namespace tovane::json {

// Two-space indentation, one member or element per line, ": " after keys, "[]" and "{}" for
// empty containers, line feeds only, no final newline. Never fails.
std::string write_pretty(const value& v);

// The same tokens with no white space between them. Never fails.
std::string write_compact(const value& v);

}  // namespace tovane::json
