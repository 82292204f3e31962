/*
 * Unpacks an archive by running the tar tool twice, first to list and then to extract, with a
 * check after each run. extract_archive makes the folder, passes each listed name to
 * entry_stays_inside before any entry is unpacked, extracts, and then walks the result with
 * link_leaving, because a listed name does not tell where a link points. Both runs go through
 * run_tar, which turns a failed start or a non-zero exit into an install error. The first failure
 * ends the sequence and leaves what is already on disk for the caller to remove.
 */
#include "ollama_install/archive_extract.hpp"

#include <system_error>
#include <vector>

#include "base/text.hpp"
#include "platform/process.hpp"
#include "platform/tool_lookup.hpp"

namespace tovane::ollama_install {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view leaves_target = "archive entry leaves the target folder: ";

// Runs the tar tool with these arguments; the tool's trimmed error output on a non-zero exit.
result<std::string, InstallError> run_tar(std::vector<std::string> args) {
  platform::spawn_options options;
  options.program = platform::system32_dir("tar.exe");
  options.args = std::move(args);
  auto run = platform::run_captured(options);
  if (!run) return fail_with(perm_error("tar spawn failed: " + run.error()));
  if (run->exit_code != 0)
    return fail_with(perm_error(std::string(trim_unicode_space(platform::decode_output(run->err)))));
  return std::move(run->out);
}

// A symbolic link under target whose destination lies outside it, if there is one.
std::optional<fs::path> link_leaving(const fs::path& target) {
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(target, ec);
  for (fs::recursive_directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    const fs::path destination = fs::read_symlink(it->path(), ec);
    // A link whose destination cannot be read counts as leaving the target.
    if (ec) return it->path();
    // A relative destination counts from the link's own folder: "../bin/x" in target/lib becomes
    // target/bin/x.
    const fs::path resolved = (it->path().parent_path() / destination).lexically_normal();
    const fs::path absolute =
        destination.is_absolute() ? destination.lexically_normal() : fs::weakly_canonical(resolved, ec);
    const auto relative = absolute.lexically_relative(root);
    // With root /t, /t/a gives "a" and /u gives "../u", so a first step of ".." means outside. An
    // empty answer means no relative path exists, and is refused too.
    if (relative.empty() || *relative.begin() == "..") return it->path();
  }
  return std::nullopt;
}

}  // namespace

bool entry_stays_inside(std::string_view name) {
  if (name.empty()) return true;
  if (name.front() == '/' || name.front() == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  // Compares whole steps: "a/../b" passes "a" and is refused at "..", while "a..b" is an ordinary
  // name.
  for (;;) {
    const auto cut = name.find_first_of("/\\");
    if (name.substr(0, cut) == "..") return false;
    if (cut == std::string_view::npos) return true;
    name.remove_prefix(cut + 1);
  }
}

result<void, InstallError> extract_archive(const fs::path& archive, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return fail_with(classify_io_error(ec));

  auto listing = run_tar({"-tf", archive.string()});
  if (!listing) return fail_with(std::move(listing).error());
  std::string_view names = *listing;
  while (!names.empty()) {
    const auto end = names.find('\n');
    std::string_view name = names.substr(0, end);
    // Without this, an entry ".." on a line ending in CR LF would read as "..\r" and pass the
    // check.
    if (!name.empty() && name.back() == '\r') name.remove_suffix(1);
    if (!entry_stays_inside(name))
      return fail_with(perm_error(std::string(leaves_target) + platform::decode_output(name)));
    if (end == std::string_view::npos) break;
    names.remove_prefix(end + 1);
  }

  auto unpacked = run_tar({"-xf", archive.string(), "-C", target.string()});
  if (!unpacked) return fail_with(std::move(unpacked).error());
  if (auto link = link_leaving(target))
    return fail_with(
        perm_error(std::string(leaves_target) + platform::decode_output(link->lexically_relative(target).string())));
  return {};
}

}  // namespace tovane::ollama_install
