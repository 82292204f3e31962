#pragma once
// The user's known folders, from the XDG base directories and $HOME. Each is read from the
// environment anew at every call; relative or empty values count as unset. Any thread.

#include <filesystem>
#include <optional>

namespace tovane::platform {

// Roaming application data: $XDG_CONFIG_HOME, else $HOME/.config.
std::optional<std::filesystem::path> roaming_app_data_dir();
// Local (machine-bound) application data: $XDG_DATA_HOME, else $HOME/.local/share.
std::optional<std::filesystem::path> local_app_data_dir();
// The user's profile folder: $HOME.
std::optional<std::filesystem::path> profile_dir();
// The user's documents: $XDG_DOCUMENTS_DIR, else $HOME/Documents.
std::optional<std::filesystem::path> documents_dir();
// The user's temporary folder: $TMPDIR, else /tmp.
std::optional<std::filesystem::path> temp_dir();

}  // namespace tovane::platform
