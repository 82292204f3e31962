#pragma once
// Whether this machine has been set up as a team server: the marker "runtime.local.yaml" in the
// server data folder.

#include <filesystem>

#include "json/value.hpp"

namespace tovane::service {

// Whether an entry of that name can be seen in the folder, symbolic links followed; when access
// is denied, the folder's listing decides. Never fails, creates nothing.
bool marker_present(const std::filesystem::path& data_dir);

// {"configured", "data_dir"} for this folder; bytes of the path that are not UTF-8 become U+FFFD.
json::value status_answer(const std::filesystem::path& data_dir);

// The answer for the server data folder of this app. Main thread or any other.
json::value service_status();

}  // namespace tovane::service
