#pragma once
// The build identity of an engine: its "commit" and "built_at", from the bundled engine's
// "_internal/build_info.json" or from a running engine's health reply.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace tovane::framework {
class app;
}

namespace tovane::engine {

// The member's text with Unicode white space trimmed; none when it is not a text, empty or "unknown".
std::optional<std::string> json_text_field(const json::value& value, std::string_view name);

// Whether two builds differ: none when any of the four identity texts is missing; the commits match
// when one is a prefix of the other, the build times only when equal. Symmetric in a and b.
std::optional<bool> engine_build_differs(const json::value& a, const json::value& b);

// The JSON document in the file (of any JSON type), or none when it is unreadable or malformed.
std::optional<json::value> read_build_info_file(const std::filesystem::path& file);

// The bundled engine's build record, read afresh at each call; none when there is none. Blocking.
std::optional<json::value> read_engine_build_info(framework::app& app);

}  // namespace tovane::engine
