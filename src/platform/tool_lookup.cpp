/*
 * Turns program names into paths by probing the file system, without starting anything.
 * find_on_path walks the PATH folders itself, while system32_dir builds one path below a root
 * folder and answers the fallback unchecked when nothing exists there. Nothing is cached: a lookup
 * sees the environment and disk as they are at that moment, so its answer can be out of date by
 * the time it is used.
 */
#include "platform/tool_lookup.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include <unistd.h>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace tovane::platform {
namespace {

// The regular-file test is needed because X_OK also succeeds on a folder that may be searched.
// With the error_code a missing path gives false instead of an exception.
bool is_executable_file(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path p(name);
    return is_executable_file(p) ? std::optional(p) : std::nullopt;
  }
  const char* path_env = std::getenv("PATH");
  std::string_view folders = path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = folders.find(':');
    const std::string_view folder = folders.substr(0, colon);
    // An empty entry means the current folder.
    const std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / name;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    // A trailing ':' leaves an empty rest and so one more round: "/bin:" tries /bin, then the
    // current folder.
    folders.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::filesystem::path system32_dir(std::optional<std::string_view> root, std::string_view relative,
                                   std::string_view fallback) {
  if (root) {
    const std::string_view trimmed = trim_unicode_space(*root);
    if (!trimmed.empty()) {
      std::filesystem::path candidate = std::filesystem::path(trimmed) / "System32";
      std::string rest(relative);
      for (char& c : rest) {
        if (c == '\\') c = '/';
      }
      candidate /= rest;
      std::error_code ec;
      if (std::filesystem::exists(candidate, ec)) return candidate;
    }
  }
  return std::filesystem::path(fallback);
}

// The view points into the environment's own storage, so copy it before anything changes that
// variable.
std::optional<std::string_view> system_root() {
  const char* root = std::getenv("SystemRoot");
  if (root == nullptr || !utf8::is_valid(root)) return std::nullopt;
  return std::string_view(root);
}

std::filesystem::path system32_dir(std::string_view tool_name) {
  return system32_dir(system_root(), tool_name, tool_name);
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

}  // namespace tovane::platform
