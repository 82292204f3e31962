#pragma once
// The verified package written out as the installer file that the desktop opens.

#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace tovane::update {

// The package's kind by its first bytes: "exe" ("MZ"), "msi" (D0 CF 11 E0 A1 B1 1A E1), "zip"
// ("PK\x03\x04"), or none.
std::string_view package_extension(std::string_view package);

// A written installer: a fresh owner-only folder under the temporary folder, and the file in it.
// The destructor removes both unless release() was called (the installer took the file over).
class installer_file {
 public:
  installer_file() = default;
  installer_file(std::filesystem::path folder, std::filesystem::path file)
      : folder_(std::move(folder)), file_(std::move(file)) {}
  installer_file(installer_file&& other) noexcept;
  installer_file& operator=(installer_file&& other) noexcept;
  ~installer_file();

  const std::filesystem::path& path() const { return file_; }
  // Leaves the file for the installer.
  void release() { folder_.clear(); }

 private:
  void discard();

  std::filesystem::path folder_;
  std::filesystem::path file_;
};

// Writes the package owner-only as "installer.{exe|msi}" into a fresh private folder. A zip package
// is unpacked there with the system's tar tool (entries that leave the folder are refused), and its
// single top-level .exe or .msi becomes the installer. Fails with "invalid updater binary format"
// for another kind, "the update archive holds no single installer" when the zip has none or
// several, the tool's text, or the file system's text; nothing is left behind then. Blocking.
tovane::result<installer_file> write_installer(std::string_view package);

}  // namespace tovane::update
