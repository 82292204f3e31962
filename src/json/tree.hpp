#pragma once
// Whole-value helpers: nesting depth and the ascending byte order of members.

#include "json/value.hpp"

namespace tovane::json {

// How deeply arrays and objects nest in v, the top level counting as 1; 0 for a scalar.
int depth_of(const value& v);

// v with the members of every object, at every level, in ascending byte order of their names.
value with_sorted_members(const value& v);

}  // namespace tovane::json
