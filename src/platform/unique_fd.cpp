/*
 * Replaces an owned descriptor, closing the old one unless the number stays the same.
 */
#include "platform/unique_fd.hpp"

#include <unistd.h>

namespace tovane::platform {

void unique_fd::reset(int fd) noexcept {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

}  // namespace tovane::platform
