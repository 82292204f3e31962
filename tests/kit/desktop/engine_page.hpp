#pragma once
// A page for the fake engine to serve at "/" in desktop tests: its script runs steps against the
// shell bridge and page storage and posts each outcome to "/test-report/{step}" on its own origin,
// where the fake engine's request log keeps it for the test to read.

#include <optional>
#include <string>

#include "json/value.hpp"

namespace tovane::kit {

// The page; `script_body` is the body of an async function with `shell` (the bridge object or
// undefined) and `report(step, value)` in scope.
std::string engine_page(const std::string& script_body);

// The fake engine route that serves the page at "/".
json::value engine_page_route(const std::string& script_body);

// The JSON value last reported for the step in this request log, when there is one.
std::optional<json::value> reported(const json::value& engine_log, const std::string& step);

}  // namespace tovane::kit
