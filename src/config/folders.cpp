/*
 * Builds the application's folder paths from a base folder, the identifier and the profile part,
 * read afresh on each call.
 */
#include "config/folders.hpp"

#include <string>

#include "base/app_identity.hpp"
#include "config/profile.hpp"
#include "platform/known_folders.hpp"

namespace tovane::config {
namespace {

std::filesystem::path with_profile(std::filesystem::path base) {
  base /= std::string(app_identifier);
  // With the profile "work" the path ends in "profiles/work" below the identifier.
  if (auto profile = read_profile_name()) base = base / "profiles" / *profile;
  return base;
}

}  // namespace

std::optional<std::filesystem::path> config_dir() {
  auto roaming = platform::roaming_app_data_dir();
  if (!roaming) return std::nullopt;
  return with_profile(*roaming);
}

std::filesystem::path app_data_dir() {
  if (auto dir = config_dir()) return *dir;
  // Without a known temporary folder the base is "/tmp", so this function has a path to answer in
  // any case.
  return with_profile(platform::temp_dir().value_or("/tmp"));
}

}  // namespace tovane::config
