/*
 * Wraps POSIX file calls so that each failure comes back as an errno value with its text. Reading
 * and writing loop until all bytes are moved, and replace_file builds on write_all to fill a
 * temporary file before renaming it over the target. Descriptors opened here are held by a guard
 * that closes them on early returns, while write_all leaves its caller's descriptor open.
 */
#include "platform/file_io.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/os_error.hpp"

namespace tovane::platform {
namespace {

file_error error_from(int code) { return file_error{code, os_error_text(code)}; }

// Closes a descriptor once, on every path.
class fd_guard {
 public:
  explicit fd_guard(int fd) : fd_(fd) {}
  fd_guard(const fd_guard&) = delete;
  fd_guard& operator=(const fd_guard&) = delete;
  ~fd_guard() { close(); }
  int get() const { return fd_; }
  int close() {
    if (fd_ < 0) return 0;
    const int r = ::close(fd_);
    // Forgotten even when close fails: Linux has released the number by then, and a second close
    // could hit a file opened since.
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

}  // namespace

failure<file_error> fail_errno(int code) { return fail_with(error_from(code)); }

// ENOTDIR arises when a parent in the path is a plain file, so the file cannot exist there either.
bool file_error::not_found() const { return code == ENOENT || code == ENOTDIR; }

result<std::string, file_error> read_file(const std::filesystem::path& path) {
  fd_guard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail_errno(errno);
  std::string content;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      // A signal arrived before any data was read; nothing is lost by trying again.
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

result<void, file_error> write_all(int fd, std::string_view content) {
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

result<void, file_error> create_folders(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail_errno(ec.value());
  return {};
}

result<void, file_error> replace_file(const std::filesystem::path& path, std::string_view content, unsigned mode) {
  // A unique sibling name, so two writers never share a temporary file.
  std::string temp = path.string() + ".tmp-XXXXXX";
  fd_guard fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return fail_errno(errno);
  // Takes the code as an argument so that errno is read before close and unlink can overwrite it.
  const auto discard = [&](int code) {
    fd.close();
    ::unlink(temp.c_str());
    return fail_errno(code);
  };
  // Sets the mode explicitly, as mkostemp always creates with 0600; fchmod is not subject to the
  // umask.
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return discard(errno);
  if (auto written = write_all(fd.get(), content); !written) return discard(written.error().code);
  if (::fsync(fd.get()) != 0) return discard(errno);
  // Closed by hand, not by the guard, because a write error may surface only here and must stop
  // the rename.
  if (fd.close() != 0) return discard(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return discard(errno);
  // Flushing the folder makes the rename itself survive a power loss.
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // A failure here is not reported, since the new content is already in place under its name.
  fd_guard dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace tovane::platform
