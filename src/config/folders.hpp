#pragma once
// The application folder and its profile rule. Nothing here touches the disk. Any thread.

#include <filesystem>
#include <optional>

namespace tovane::config {

// The folder of "config.json" and "hub-keys.json": roaming application data, the identifier,
// then "profiles"/{profile} under a profile; none when roaming application data is unknown.
std::optional<std::filesystem::path> config_dir();

// The base of the engine's "data", "desktop-engine.log" and "server-data": config_dir, else the
// user's temporary folder joined with the identifier, with the same profile rule.
std::filesystem::path app_data_dir();

}  // namespace tovane::config
