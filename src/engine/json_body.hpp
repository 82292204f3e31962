#pragma once
// Reading one JSON document from bytes, as the engine's health replies and build record need.

#include <optional>
#include <string_view>

#include "json/value.hpp"

namespace tovane::engine {

// The document, or none when the bytes are not exactly one JSON value in UTF-8 and nested at most
// json::max_depth deep (surrounding JSON white space allowed; a byte-order mark is not). A repeated
// member keeps its first place and takes the last value. Any thread.
std::optional<json::value> parse_json_document(std::string_view bytes);

}  // namespace tovane::engine
