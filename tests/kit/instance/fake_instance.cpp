/*
 * Plays the listening side of a Unix socket, with serving done by a thread or, when an owner is
 * given, by a forked child. Both run the same serve() loop and watch the same stop pipe. The
 * destructor signals that pipe, waits for whichever was started, and only then closes the
 * descriptors.
 */
#include "instance/fake_instance.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tovane::kit {

fake_instance::fake_instance(const std::filesystem::path& path, behaviour how, char answer, std::optional<uid_t> owner)
    : how_(how), answer_(answer) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The comparison is >= because the terminating NUL must fit in sun_path too.
  if (text.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long: " + text);
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listening_ < 0 || ::bind(listening_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::pipe2(stop_, O_CLOEXEC) != 0)
    throw std::runtime_error("fake instance at " + text + ": " + std::strerror(errno));
  if (owner) {
    // The peer credentials are those of the process that calls listen(): the child does.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ready[0]);
      serve_as(*owner, ready[1]);
    }
    ::close(ready[1]);
    // The child writes one byte once it listens. If it exits earlier, the last write end closes
    // and read returns 0, so a failed start is reported instead of hanging.
    char started = 0;
    ssize_t n;
    do {
      n = ::read(ready[0], &started, 1);
    } while (n < 0 && errno == EINTR);
    ::close(ready[0]);
    if (child_ < 0 || n != 1) throw std::runtime_error("fake instance at " + text + " did not start as its owner");
    return;
  }
  if (::listen(listening_, 16) != 0) throw std::runtime_error("fake instance at " + text + ": " + std::strerror(errno));
  // Without a thread, connections stay in the kernel's backlog, opened by listen() but never
  // accepted.
  if (how_ != behaviour::never_accepts) thread_ = std::thread([this] { serve(); });
}

fake_instance::~fake_instance() {
  // Nobody reads this byte, so the pipe stays readable and the stop cannot be missed, even if it
  // is written while a connection is being served.
  if (stop_[1] >= 0) (void)::write(stop_[1], "s", 1);
  if (thread_.joinable()) thread_.join();
  if (child_ > 0) {
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  for (int fd : {listening_, stop_[0], stop_[1]})
    if (fd >= 0) ::close(fd);
}

// In the forked child: only system calls from here on.
void fake_instance::serve_as(uid_t owner, int ready) {
  ::close(stop_[1]);  // so that the parent's end alone keeps the pipe open
  // The user id changes last, since giving up root first would take away the right to change the
  // groups. listen() follows, so the socket records the new credentials.
  if (::setgroups(0, nullptr) != 0 || ::setresgid(owner, owner, owner) != 0 || ::setresuid(owner, owner, owner) != 0 ||
      ::listen(listening_, 16) != 0)
    ::_exit(1);
  (void)::write(ready, "r", 1);
  ::close(ready);
  if (how_ == behaviour::never_accepts) {
    pollfd stop{stop_[0], POLLIN, 0};
    while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {
    }
  } else {
    serve();
  }
  ::_exit(0);
}

// Serves one start after another until the destructor writes to the stop pipe.
void fake_instance::serve() {
  for (;;) {
    pollfd fds[2] = {{listening_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event counts as a stop: the byte, or the hang-up the child sees when the parent's end
    // closes.
    if (fds[1].revents != 0) return;
    const int conn = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    char buffer[4096];
    // Reads until the client ends its sending side, so the answer comes only after the whole
    // message.
    while (::read(conn, buffer, sizeof buffer) > 0) {
    }
    if (how_ == behaviour::answers) (void)::write(conn, &answer_, 1);
    ::close(conn);
  }
}

}  // namespace tovane::kit
