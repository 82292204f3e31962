#pragma once
// Stored files that saves must not write over: ones that exist but cannot be read, and the
// copies that saves keep of ones whose text is not a record ("{name}.unreadable-…").

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tovane::config {

// A way to leave an entry at a file's path that exists but cannot be read, and the read error's
// text; each holds when the tests run as root.
struct unreadable_stored_file {
  std::string_view name;
  void (*make)(const std::filesystem::path& file);
  std::string error;
};

inline const unreadable_stored_file unreadable_stored_files[] = {
    {"a folder in its place", [](const std::filesystem::path& file) { std::filesystem::create_directories(file); },
     "Is a directory (os error 21)"},
    {"a link to itself",
     [](const std::filesystem::path& file) { std::filesystem::create_symlink(file.filename(), file); },
     "Too many levels of symbolic links (os error 40)"},
    {"a file that opens but fails to read",
     [](const std::filesystem::path& file) { std::filesystem::create_symlink("/proc/self/mem", file); },
     "Input/output error (os error 5)"},
};

// The kept copies beside a stored file, by name.
inline std::vector<std::filesystem::path> kept_files(const std::filesystem::path& stored) {
  std::vector<std::filesystem::path> kept;
  std::error_code ec;
  const std::string prefix = stored.filename().string() + ".unreadable-";
  for (const auto& entry : std::filesystem::directory_iterator(stored.parent_path(), ec)) {
    if (entry.path().filename().string().starts_with(prefix)) kept.push_back(entry.path());
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

}  // namespace tovane::config
