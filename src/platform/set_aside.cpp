#include "platform/set_aside.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/clock.hpp"
#include "base/log.hpp"

namespace tovane::platform {
namespace {

// How many numbered names are tried after the plain one before giving up.
constexpr int max_numbered_names = 1000;

// Removes every permission but the owner's read and write. A symbolic link is left as it is
// (its own mode means nothing), and so is what it points at.
result<void, file_error> make_owner_only(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return {};
    return fail_errno(errno);
  }
  const int changed = ::fchmod(fd, 0600);
  const int code = errno;
  ::close(fd);
  if (changed != 0) return fail_errno(code);
  return {};
}

// Renames without ever replacing the target; EEXIST when it is taken.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without the no-replace rename: a hard link fails on a taken name just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) return errno;
  return 0;
}

}  // namespace

result<std::filesystem::path, file_error> set_aside_unreadable(const std::filesystem::path& file) {
  if (auto owner_only = make_owner_only(file); !owner_only) return fail_with(std::move(owner_only).error());
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock{}.wall_now().time_since_epoch()).count();
  const std::string base = file.string() + ".unreadable-" + std::to_string(seconds);
  for (int n = 1; n <= max_numbered_names + 1; ++n) {
    const std::filesystem::path aside = n == 1 ? base : base + "-" + std::to_string(n);
    const int code = rename_no_replace(file, aside);
    if (code == EEXIST) continue;
    if (code != 0) return fail_errno(code);
    log_line(file.filename().string() + " could not be read and was kept as " + aside.string());
    return aside;
  }
  return fail_errno(EEXIST);
}

}  // namespace tovane::platform
