/*
 * Looks up folders in environment variables, falling back to a fixed subfolder of $HOME where one
 * is defined. Nothing is created or checked for existence, and a caller gets nothing when neither
 * source is usable.
 */
#include "platform/known_folders.hpp"

#include <cstdlib>
#include <string_view>

namespace tovane::platform {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* raw = std::getenv(name);
  // Testing the first character for '/' rejects empty and relative values at once.
  if (raw == nullptr || *raw != '/') return std::nullopt;
  return std::filesystem::path(raw);
}

// With XDG_DATA_HOME="data" and HOME="/home/u", the relative value is skipped and the answer is
// /home/u/.local/share.
std::optional<std::filesystem::path> env_or_home(const char* name, std::string_view home_relative) {
  if (auto dir = absolute_env(name)) return dir;
  if (auto home = absolute_env("HOME")) return *home / home_relative;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> roaming_app_data_dir() { return env_or_home("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> local_app_data_dir() { return env_or_home("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> profile_dir() { return absolute_env("HOME"); }

std::optional<std::filesystem::path> documents_dir() { return env_or_home("XDG_DOCUMENTS_DIR", "Documents"); }

std::optional<std::filesystem::path> temp_dir() {
  if (auto dir = absolute_env("TMPDIR")) return dir;
  return std::filesystem::path("/tmp");
}

}  // namespace tovane::platform
