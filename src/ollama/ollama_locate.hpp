#pragma once
// Where Ollama lives on this machine: the managed copy's folder and the first executable found.
// Locating never fails: anything that cannot be resolved or read counts as not there.

#include <filesystem>
#include <optional>
#include <string_view>

#include "framework/app.hpp"

namespace tovane::ollama {

// The executable's name inside a managed "bin" folder and on the search path.
inline constexpr std::string_view ollama_exe_name = "ollama.exe";

// The managed Ollama folder: local app data / identifier / "ollama", shared by all profiles; not
// checked for existence. None when local app data cannot be resolved. Any thread.
std::optional<std::filesystem::path> managed_ollama_dir(framework::app& app);

// The managed folder (local first, then roaming) whose "bin" holds the executable, or none.
std::optional<std::filesystem::path> managed_ollama_home(framework::app& app);

// The first Ollama executable: the managed copy, the fixed install paths, LOCALAPPDATA's
// "Programs/Ollama/ollama.exe", then the program search of PATH. Any thread.
std::optional<std::filesystem::path> find_ollama(framework::app& app);

}  // namespace tovane::ollama
