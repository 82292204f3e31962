/*
 * Makes a new copy live by renaming folders inside dir rather than copying files. swap_ollama_bin
 * parks the current bin, moves staging/bin into its place and only then deletes the leftovers, so
 * it needs staging/bin complete beforehand. write_version_record is a separate step, to be called
 * after a swap that worked.
 */
#include "ollama_install/folder_swap.hpp"

#include <system_error>

#include "base/os_error.hpp"
#include "ollama/ollama_runtime.hpp"
#include "ollama_install/release_version.hpp"
#include "platform/file_io.hpp"

namespace tovane::ollama_install {

namespace fs = std::filesystem;

namespace {

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

InstallError swap_error(const std::error_code& ec) {
  return {InstallErrorKind::perm, "swap: " + os_error_text(ec.value())};
}

}  // namespace

result<void, InstallError> swap_ollama_bin(framework::app& app, const fs::path& dir) {
  const fs::path staging = dir / "staging";
  const fs::path fresh = staging / "bin";
  const fs::path live = dir / "bin";
  const fs::path backup = dir / "bin.old";
  std::error_code ec;

  if (entry_exists(live)) {
    // The running copy must be stopped before its folder moves.
    ollama::stop_started_ollama(app);
    // A folder cannot be renamed onto one that still has entries, so an old backup goes first; if
    // that fails, the rename below reports it.
    fs::remove_all(backup, ec);
    fs::rename(live, backup, ec);
    if (ec) return fail_with(swap_error(ec));
  }

  fs::rename(fresh, live, ec);
  if (ec) {
    // A separate code keeps the move-in's error in ec, which is the one to report.
    std::error_code ignored;
    if (entry_exists(backup)) fs::rename(backup, live, ignored);
    return fail_with(swap_error(ec));
  }
  std::error_code ignored;
  fs::remove_all(backup, ignored);
  fs::remove_all(staging, ignored);
  return {};
}

void write_version_record(const fs::path& dir, std::string_view url) {
  const auto version = release_version_from_url(url);
  if (!version) return;
  (void)platform::replace_file(dir / "version.txt", *version, 0644);
}

}  // namespace tovane::ollama_install
