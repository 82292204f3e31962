#pragma once
// A fresh, uniquely named folder under the system temp folder (TMPDIR, else /tmp) for one test,
// removed with everything in it when the object is destroyed (kept when TOVANE_KEEP_TEMP is set).

#include <filesystem>
#include <string_view>

namespace tovane::kit {

class temp_dir {
 public:
  // Creates "<temp>/tovane-<prefix>-XXXXXX"; throws std::runtime_error when it cannot.
  explicit temp_dir(std::string_view prefix = "test");
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A path inside the folder.
  std::filesystem::path path(std::string_view relative) const { return path_ / relative; }

 private:
  std::filesystem::path path_;
};

// Removes a folder tree as its owner would: folders inside it are made writable first so that
// read-only ones can go, and symbolic links are removed as links, never followed or changed
// through. Never throws; what cannot be removed stays.
void remove_tree(const std::filesystem::path& root) noexcept;

}  // namespace tovane::kit
