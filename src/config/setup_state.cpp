/*
 * Reads, replaces and deletes the setup pages' JSON files in the state directory. A call first
 * resolves the directory from the configuration, then checks the file name against a fixed list,
 * and only then touches the file. A write goes to a temporary file that is flushed and renamed
 * over the target, so a reader sees the old text or the new one, not a half-written file.
 */
#include "config/setup_state.hpp"

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "base/os_error.hpp"
#include "base/text.hpp"
#include "config/config_file.hpp"
#include "framework/call_errors.hpp"
#include "json/reader.hpp"
#include "json/tree.hpp"
#include "json/writer.hpp"
#include "platform/file_io.hpp"
#include "platform/known_folders.hpp"

namespace tovane::config {
namespace {

using framework::command_error;
using framework::command_result;

// Names from callers are matched against this list as a whole, so a name such as "../state.json"
// gives no path.
constexpr std::array<std::string_view, 4> state_file_names = {"state.json", "install.json", "routing.json",
                                                              "agents/vuviriro.json"};

failure<json::value> file_failure(std::string_view name, std::string_view text) {
  return command_error(std::string(name) + ": " + std::string(text));
}

// Writes the temporary file whole and flushes it; the error is the I/O error's text.
result<void> write_temp_file(const std::filesystem::path& temp, std::string_view text) {
  // Truncation drops what an earlier interrupted write left behind; the owner-only mode applies
  // when the file is created here.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error_text(errno));
  auto written = platform::write_all(fd, text);
  // Each errno is kept at once because the next call may overwrite it. The flush is skipped after
  // a failed write, but the descriptor is closed in either case.
  const int sync_errno = written && ::fsync(fd) != 0 ? errno : 0;
  const int close_errno = ::close(fd) != 0 ? errno : 0;
  // The earliest failure is the one reported: write, then flush, then close.
  if (!written) return fail(written.error().text);
  if (sync_errno != 0) return fail(os_error_text(sync_errno));
  if (close_errno != 0) return fail(os_error_text(close_errno));
  return {};
}

}  // namespace

result<std::filesystem::path> resolve_state_dir() {
  const AppConfig config = load_config();
  // Trimming serves just the blank test; the path below uses the stored text with its spaces.
  if (config.state_dir && !trim_unicode_space(*config.state_dir).empty())
    return std::filesystem::path(*config.state_dir);
  auto profile = platform::profile_dir();
  if (!profile) return fail("no home dir: unknown path");
  return *profile / ".tovane";
}

std::optional<std::filesystem::path> state_file_path(const std::filesystem::path& dir, std::string_view name) {
  for (const auto allowed : state_file_names) {
    if (name == allowed) return dir / name;
  }
  return std::nullopt;
}

std::string discard_temp_file(const std::filesystem::path& temp, std::string_view name, std::string_view error_text) {
  ::unlink(temp.c_str());
  return std::string(name) + ": " + std::string(error_text);
}

command_result setup_state_read(std::string_view name) {
  auto dir = resolve_state_dir();
  if (!dir) return command_error(dir.error());
  auto path = state_file_path(*dir, name);
  if (!path) return command_error("not a state file: " + std::string(name));
  auto bytes = platform::read_file(*path);
  if (!bytes) {
    // A file that was not written yet is a normal state, answered as null; other read errors are
    // reported.
    if (bytes.error().not_found()) return json::value(nullptr);
    return file_failure(name, bytes.error().text);
  }
  auto value = json::parse_strict(*bytes);
  if (!value) return file_failure(name, value.error());
  return std::move(*value);
}

command_result setup_state_write(std::string_view name, const json::value& value) {
  // Anything written must read again under the reader's nesting limit.
  if (json::depth_of(value) > json::max_depth) {
    return command_error(framework::invalid_args_text("setup_state_write", "value", "recursion limit exceeded"));
  }
  auto dir = resolve_state_dir();
  if (!dir) return command_error(dir.error());
  auto path = state_file_path(*dir, name);
  if (!path) return command_error("not a state file: " + std::string(name));

  if (value.is_null()) {
    // A file or folder that is already missing counts as deleted, so deleting twice succeeds.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
      return file_failure(name, os_error_text(errno));
    }
    return json::value(nullptr);
  }

  if (!path->has_parent_path()) return command_error("no parent dir");
  // Needed for "agents/vuviriro.json", whose folder lies below the state directory, and for a
  // state directory that does not exist yet.
  if (auto made = platform::create_folders(path->parent_path()); !made) return file_failure(name, made.error().text);
  const std::string text = json::write_pretty(json::with_sorted_members(value));
  std::filesystem::path temp = *path;
  // "state.json" becomes "state.json.tmp" in the same folder, which keeps the rename within one
  // file system.
  temp.replace_extension("json.tmp");
  if (auto written = write_temp_file(temp, text); !written) return file_failure(name, written.error());
  if (::rename(temp.c_str(), path->c_str()) != 0)
    return command_error(discard_temp_file(temp, name, os_error_text(errno)));
  return json::value(nullptr);
}

}  // namespace tovane::config
