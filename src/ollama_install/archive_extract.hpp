#pragma once
// Unpacking a verified archive with the system's tar tool ("tar.exe" from System32, else by name),
// one command line for zip and gzip-compressed tar archives alike.

#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "ollama_install/install_error.hpp"

namespace tovane::ollama_install {

// True when an archive entry's name stays inside the folder it is unpacked into: not absolute, no
// drive letter, no ".." step (either slash separates steps). Pure.
bool entry_stays_inside(std::string_view name);

// Creates target and unpacks the archive into it with "tar.exe -xf archive -C target". Before that
// the entries are listed ("-tf") and an archive with an entry leaving the target is refused; after
// it, a symbolic link that points outside the target is refused. Errors: classify_io_error for the
// folder, perm "tar spawn failed: {}", perm with the tool's trimmed error output, perm "archive
// entry leaves the target folder: {}". Blocking, no time-out: call it on the blocking pool.
result<void, InstallError> extract_archive(const std::filesystem::path& archive, const std::filesystem::path& target);

}  // namespace tovane::ollama_install
