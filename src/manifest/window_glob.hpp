#pragma once
// Glob patterns for window labels: "*" matches any run of characters, "?" any one character.

#include <string_view>

namespace tovane::manifest {

bool glob_matches(std::string_view pattern, std::string_view text);

}  // namespace tovane::manifest
