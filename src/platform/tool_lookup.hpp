#pragma once
// Finding programs: on PATH, and the system tools folder of the Windows layout.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tovane::platform {

// The first executable file of that name in the PATH folders; a name holding '/' is checked as given.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

// root/System32/relative when root (trimmed) is not empty and something exists there, else the
// fallback as a bare name for the spawn's PATH search. '\' in relative separates folders.
std::filesystem::path system32_dir(std::optional<std::string_view> root, std::string_view relative,
                                   std::string_view fallback);

// SystemRoot from the environment; nothing when it is unset or not valid UTF-8.
std::optional<std::string_view> system_root();

// The same with SystemRoot from the environment and the tool's name as relative path and fallback.
std::filesystem::path system32_dir(std::string_view tool_name);

// The folder that holds this program's executable, or nothing when it cannot be read.
std::optional<std::filesystem::path> executable_dir();

}  // namespace tovane::platform
