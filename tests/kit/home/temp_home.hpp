#pragma once
// A fresh temporary home for one test: HOME, the XDG folders and TMPDIR point into a new temp
// folder until the object is destroyed, which restores the environment and removes the folder.
// The removal never follows a symbolic link left in the folder (common/temp_dir.hpp).
// Environment changes are process-wide: use one temp_home at a time, from the test's thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/temp_dir.hpp"

namespace tovane::kit {

class temp_home {
 public:
  temp_home();
  ~temp_home();
  temp_home(const temp_home&) = delete;
  temp_home& operator=(const temp_home&) = delete;

  // The temp folder; HOME is root()/"home".
  const std::filesystem::path& root() const { return root_.path(); }
  // A path inside the temp folder.
  std::filesystem::path path(std::string_view relative) const { return root_.path(relative); }
  // The folder that holds config.json without a profile (XDG_CONFIG_HOME/ai.tovane.desktop).
  std::filesystem::path app_dir() const;

  // Sets (or with nothing, unsets) an environment variable until destruction.
  void set_env(const std::string& name, std::optional<std::string> value);

 private:
  temp_dir root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The whole content of a file; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);
// Writes a file whole, creating its folders; throws on failure.
void write_text(const std::filesystem::path& path, std::string_view text);

}  // namespace tovane::kit
