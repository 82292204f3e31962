#pragma once
// The folder that holds the data of the team server hosted on this machine.

#include <filesystem>

#include "config/folders.hpp"

namespace tovane::service {

// The application data folder (with its profile rule) joined with "server-data". Creates nothing.
inline std::filesystem::path server_data_dir() { return config::app_data_dir() / "server-data"; }

}  // namespace tovane::service
