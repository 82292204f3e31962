#pragma once
// JSON text of empty arrays nested inside each other, for the tests of nesting limits.

#include <cstddef>
#include <string>

namespace tovane::kit {

// `depth` arrays, each inside the one before: "[[]]" for 2.
inline std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace tovane::kit
