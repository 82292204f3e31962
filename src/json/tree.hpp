#pragma once
// Whole-value helpers: nesting depth, the ascending byte order of members, and how readers name a
// value of an unexpected kind.

#include <string>

#include "json/value.hpp"

namespace tovane::json {

// How deeply arrays and objects nest in v, the top level counting as 1; 0 for a scalar.
int depth_of(const value& v);

// v with the members of every object, at every level, in ascending byte order of their names.
value with_sorted_members(const value& v);

// How a reader names a value it did not expect: "string \"x\"", "integer `5`", "map", ...
std::string describe_unexpected(const value& v);

}  // namespace tovane::json
