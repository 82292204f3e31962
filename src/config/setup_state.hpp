#pragma once
// The setup-state files: four JSON files of the setup pages in the state directory, read whole
// and written through a temporary file and one rename. Any thread; blocking (file I/O).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "framework/command_result.hpp"
#include "json/value.hpp"

namespace tovane::config {

// state_dir as stored when it is not blank after trimming, else ".tovane" in the profile folder;
// fails with "no home dir: unknown path". Loads the configuration at every call.
result<std::filesystem::path> resolve_state_dir();

// dir joined with name when name is one of "state.json", "install.json", "routing.json" and
// "agents/vuviriro.json" (byte for byte), else nothing.
std::optional<std::filesystem::path> state_file_path(const std::filesystem::path& dir, std::string_view name);

// Deletes the temporary file after a failed rename (a failed delete is ignored) and answers
// "{name}: {error_text}".
std::string discard_temp_file(const std::filesystem::path& temp, std::string_view name, std::string_view error_text);

// The file's JSON value, or null when it does not exist.
framework::command_result setup_state_read(std::string_view name);

// Replaces the file with value in the pretty layout (members sorted), or deletes it for null.
framework::command_result setup_state_write(std::string_view name, const json::value& value);

}  // namespace tovane::config
