#pragma once
// Keeping a stored file that cannot be used, so that nothing written in its place loses it.

#include <filesystem>

#include "base/result.hpp"
#include "platform/file_io.hpp"

namespace tovane::platform {

// Makes the file owner-only and renames it beside itself to "{name}.unreadable-{unix seconds}"
// (with "-2", "-3", ... appended when that name is taken; an existing file is never replaced),
// then logs a line naming where it went. Answers the new path. Any thread; blocking.
result<std::filesystem::path, file_error> set_aside_unreadable(const std::filesystem::path& file);

}  // namespace tovane::platform
