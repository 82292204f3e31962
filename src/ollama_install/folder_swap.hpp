#pragma once
// Swapping the unpacked copy in as the live "bin" of the managed Ollama folder, keeping the old one
// as "bin.old" until the move-in has worked, and recording the release version.

#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "ollama_install/install_error.hpp"

namespace tovane::ollama_install {

// Replaces dir/bin by dir/staging/bin. When bin exists: stops the daemon this app started, removes
// bin.old and renames bin to bin.old. Then moves the new copy in; on failure bin.old is put back.
// After a good swap bin.old and staging are removed (best effort). Errors: perm "swap: {}".
// Blocking: call it on the blocking pool.
result<void, InstallError> swap_ollama_bin(framework::app& app, const std::filesystem::path& dir);

// Writes dir/version.txt with the version named by the download address (no line end); leaves it
// as it was when the address names none. Failures are ignored.
void write_version_record(const std::filesystem::path& dir, std::string_view url);

}  // namespace tovane::ollama_install
