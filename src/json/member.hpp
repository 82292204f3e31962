#pragma once
// Looking up one member of a JSON object by name.

#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace tovane::json {

// The member called name, or null when object is no object or has no such member. The pointer
// lives as long as the member.
const value* find_member(const value& object, std::string_view name);

// The member called name when it is a string; nothing otherwise.
std::optional<std::string> string_member(const value& object, std::string_view name);

}  // namespace tovane::json
