#pragma once
// The program's JSON value: member order is kept as read or as written.

#include <nlohmann/json.hpp>

namespace tovane::json {

using value = nlohmann::ordered_json;

}  // namespace tovane::json
