/*
 * Builds candidate paths from the app-data folders, fixed locations and the environment, and gives
 * the first that exists. The managed copy comes first, and its folder counts only when the
 * executable is in its bin, so an empty or half-filled folder falls through to the next place. No
 * result is kept: a later call looks at the disk again.
 */
#include "ollama/ollama_locate.hpp"

#include <cstdlib>
#include <system_error>

#include "base/app_identity.hpp"
#include "base/utf8.hpp"
#include "platform/known_folders.hpp"
#include "platform/tool_lookup.hpp"

namespace tovane::ollama {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view fixed_candidates[] = {"/opt/homebrew/bin/ollama", "/usr/local/bin/ollama"};

// The error_code form keeps exists from throwing, so a path that cannot be examined counts as
// absent.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

std::optional<fs::path> ollama_folder_under(const std::optional<fs::path>& base) {
  if (!base || base->empty()) return std::nullopt;
  return *base / std::string(app_identifier) / "ollama";
}

bool holds_managed_copy(const fs::path& dir) { return entry_exists(dir / "bin" / std::string(ollama_exe_name)); }

}  // namespace

std::optional<fs::path> managed_ollama_dir(framework::app&) {
  return ollama_folder_under(platform::local_app_data_dir());
}

std::optional<fs::path> managed_ollama_home(framework::app& app) {
  const auto local = managed_ollama_dir(app);
  auto roaming = ollama_folder_under(platform::roaming_app_data_dir());
  // When both bases give the same folder, the second look is dropped.
  if (local && roaming && *local == *roaming) roaming.reset();
  for (const auto& candidate : {local, roaming})
    if (candidate && holds_managed_copy(*candidate)) return candidate;
  return std::nullopt;
}

std::optional<fs::path> find_ollama(framework::app& app) {
  std::vector<fs::path> candidates;
  if (auto home = managed_ollama_home(app)) candidates.push_back(*home / "bin" / std::string(ollama_exe_name));
  for (auto fixed : fixed_candidates) candidates.emplace_back(fixed);
  if (const char* local = std::getenv("LOCALAPPDATA"); local && utf8::is_valid(local))
    candidates.push_back(fs::path(local) / "Programs/Ollama/ollama.exe");
  // Existence is the whole test here; whether the file can run shows only when it is started.
  for (const auto& c : candidates)
    if (entry_exists(c)) return c;

  if (std::getenv("PATH") == nullptr) return std::nullopt;
  return platform::find_on_path(ollama_exe_name);
}

}  // namespace tovane::ollama
