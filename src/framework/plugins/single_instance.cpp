#include "framework/plugins/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/guarded.hpp"
#include "base/log.hpp"
#include "base/os_error.hpp"
#include "framework/application.hpp"
#include "framework/plugins/deep_link.hpp"
#include "framework/plugins/hand_over_message.hpp"
#include "framework/spawn_logged.hpp"
#include "net/cloexec_socket.hpp"
#include "platform/unique_fd.hpp"

namespace tovane::framework {
namespace {

namespace asio = boost::asio;
using local_stream = asio::local::stream_protocol;

constexpr std::size_t max_message = 64 * 1024;
constexpr auto read_deadline = std::chrono::seconds(5);
// The running instance's one-byte answers to a hand-over.
constexpr char ack_taken = 'k';
constexpr char ack_ending = 'x';

// A folder that only this user can enter.
tovane::result<void> check_private_dir(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return tovane::fail(dir.string() + ": " + os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return tovane::fail(dir.string() + " is not a folder");
  if (st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return tovane::fail(dir.string() + " is not private to this user");
  return tovane::ok();
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

tovane::result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof addr.sun_path) return tovane::fail("the single-instance socket path is too long: " + text);
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

std::string current_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

// Holds an exclusive flock on an open lock file until it ends.
class held_lock {
 public:
  static tovane::result<held_lock> take(int fd) {
    while (::flock(fd, LOCK_EX) != 0)
      if (errno != EINTR) return tovane::fail(os_error_text(errno));
    return held_lock(fd);
  }
  held_lock(held_lock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  held_lock& operator=(held_lock&&) = delete;
  ~held_lock() {
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
  }

 private:
  explicit held_lock(int fd) : fd_(fd) {}
  int fd_;
};

// What a running instance answered to a hand-over.
enum class reply {
  taken,   // it has the arguments: this start ends
  nobody,  // no instance listens: this start becomes the instance
  ending,  // the instance is exiting and took nothing: this start becomes the next instance
};

// Hands this start's arguments to the instance listening at addr. Fails when an instance was
// reached but did not take the arguments, so the start is neither lost nor run twice.
tovane::result<reply> hand_over(const sockaddr_un& addr, const std::vector<std::string>& args) {
  platform::unique_fd fd;
  if (const auto ec = net::open_descriptor(AF_UNIX, SOCK_STREAM, 0, fd))
    return tovane::fail("single instance: " + os_error_text(ec.value()));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == ECONNREFUSED || errno == ENOENT) return reply::nobody;
    return tovane::fail("single instance: " + os_error_text(errno));
  }
  // A running instance that does not answer cannot hold this start forever.
  const timeval wait{5, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  // Only an instance of this same user may receive the arguments.
  if (!same_user(fd.get())) return tovane::fail("single instance: the listening socket belongs to another user");
  const auto message = write_hand_over({args, current_dir()});
  if (!message) return tovane::fail("single instance: " + message.error());
  std::size_t sent = 0;
  while (sent < message->size()) {
    const auto n = ::send(fd.get(), message->data() + sent, message->size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tovane::fail("the running instance did not take this start: " + os_error_text(errno));
    }
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd.get(), SHUT_WR);
  char answer = 0;
  ssize_t n;
  do {
    n = ::recv(fd.get(), &answer, 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n == 1 && answer == ack_taken) return reply::taken;
  if (n == 1 && answer == ack_ending) return reply::ending;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return tovane::fail("the running instance did not answer");
  return tovane::fail("the running instance did not take this start");
}

}  // namespace

// The socket that this instance listens on, with the device and inode of the file bound at its
// path, so that only this socket's file is ever removed.
struct single_instance_plugin::bound_socket {
  std::filesystem::path path;
  platform::unique_fd lock;       // the guard's lock file
  platform::unique_fd listening;  // until the listener takes it
  dev_t device = 0;
  ino_t inode = 0;
  bool removed = false;

  ~bound_socket() { remove_path(); }

  // Under the lock, and only while the path is still this socket: a later start may have put its
  // own there. Without the lock nothing is removed; a later start then replaces the dead file.
  void remove_path() {
    if (std::exchange(removed, true)) return;
    auto held = held_lock::take(lock.get());
    if (!held) return;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == device && st.st_ino == inode)
      ::unlink(path.c_str());
  }
};

struct single_instance_plugin::listener : std::enable_shared_from_this<listener> {
  listener(application& a, second_start_handler h, std::unique_ptr<bound_socket> s)
      : app(a), handler(std::move(h)), bound(std::move(s)), strand(asio::make_strand(a.executor())), acceptor(strand) {
    acceptor.assign(local_stream(), bound->listening.release());
  }

  void start() { spawn_logged(strand, accept_loop(shared_from_this()), "single-instance listener"); }

  // Later starts get "ending" from now on; the socket file goes first, then the acceptor closes on
  // its strand. Main thread.
  void stop() {
    if (closing.exchange(true)) return;
    bound->remove_path();
    asio::post(strand, [self = shared_from_this()] {
      boost::system::error_code ec;
      self->acceptor.close(ec);
    });
  }

  static asio::awaitable<void> accept_loop(std::shared_ptr<listener> self) {
    while (self->acceptor.is_open()) {
      // Each connection gets a strand of its own: its read and its deadline's close must not run at once.
      const auto connection = asio::make_strand(self->app.executor());
      local_stream::socket socket(connection);
      const auto ec = co_await net::accept_socket(self->acceptor, socket);
      if (ec) {
        if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) co_return;
        // Paced, so a persistent accept error cannot spin.
        asio::steady_timer pause(self->acceptor.get_executor(), std::chrono::milliseconds(100));
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      spawn_logged(connection, serve(self, std::move(socket)), "single-instance connection");
    }
  }

  static asio::awaitable<void> serve(std::shared_ptr<listener> self, local_stream::socket accepted) {
    if (!same_user(accepted.native_handle())) co_return;
    // Shared with the deadline, which may fire while the read completes.
    auto socket = std::make_shared<local_stream::socket>(std::move(accepted));
    asio::steady_timer deadline(socket->get_executor(), read_deadline);
    deadline.async_wait([socket](boost::system::error_code ec) {
      if (!ec) socket->close(ec);
    });
    asio::streambuf buffer(max_message);
    auto [ec, n] = co_await asio::async_read(*socket, buffer, asio::as_tuple(asio::use_awaitable));
    deadline.cancel();
    if (ec && ec != asio::error::eof) co_return;
    const std::string text(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
    auto message = read_hand_over(text);
    if (!message) co_return;
    boost::system::error_code ignored;
    // Decided under the lock, so that no start is taken once the exit has begun.
    const auto closing = self->closing.lock();
    if (*closing) {
      asio::write(*socket, asio::buffer(&ack_ending, 1), ignored);
      co_return;
    }
    asio::write(*socket, asio::buffer(&ack_taken, 1), ignored);
    // Held weakly: a task the main loop never runs must not keep the acceptor past the runtime.
    self->app.post_main(
        [weak = std::weak_ptr<listener>(self), args = std::move(message->args), cwd = std::move(message->cwd)] {
          const auto live = weak.lock();
          if (!live) return;
          if (auto* links = live->app.plugin<deep_link_plugin>()) links->offer_arguments(live->app, args);
          if (live->handler) live->handler(live->app, args, cwd);
        });
  }

  application& app;
  second_start_handler handler;
  std::unique_ptr<bound_socket> bound;
  asio::strand<asio::any_io_executor> strand;
  local_stream::acceptor acceptor;
  // Set once the exit has begun; held while a hand-over is answered.
  guarded<bool> closing;
};

single_instance_plugin::single_instance_plugin(second_start_handler handler) : handler_(std::move(handler)) {}

single_instance_plugin::~single_instance_plugin() {
  if (listener_) listener_->stop();
}

tovane::result<std::filesystem::path> single_instance_plugin::guard_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') {
    std::filesystem::path dir(runtime);
    auto checked = check_private_dir(dir);
    if (!checked) return tovane::fail("XDG_RUNTIME_DIR: " + checked.error());
    return dir;
  }
  std::filesystem::path dir = std::filesystem::path("/tmp") / ("tovane-" + std::to_string(::getuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return tovane::fail(dir.string() + ": " + os_error_text(errno));
  auto checked = check_private_dir(dir);
  if (!checked) return tovane::fail(checked.error());
  return dir;
}

tovane::result<init_outcome> single_instance_plugin::prepare(const app_context& context,
                                                             const std::vector<std::string>& args) {
  auto dir = guard_dir();
  if (!dir) return tovane::fail(dir.error());
  const std::string key = context.identifier.empty() ? std::string("app") : context.identifier;
  const auto socket_path = *dir / (key + ".sock");
  const auto lock_path = *dir / (key + ".lock");
  auto addr = socket_address(socket_path);
  if (!addr) return tovane::fail(addr.error());

  auto bound = std::make_unique<bound_socket>();
  bound->path = socket_path;
  bound->removed = true;  // nothing of this start's at the path yet
  bound->lock.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (bound->lock.get() < 0) return tovane::fail(lock_path.string() + ": " + os_error_text(errno));
  {
    // One start at a time decides who listens.
    auto held = held_lock::take(bound->lock.get());
    if (!held) return tovane::fail(lock_path.string() + ": " + held.error());

    auto handed = hand_over(*addr, args);
    if (!handed) return tovane::fail(handed.error());
    if (*handed == reply::taken) return init_outcome::end_process;

    ::unlink(socket_path.c_str());  // left by an instance that has ended, or that is ending
    if (const auto ec = net::open_descriptor(AF_UNIX, SOCK_STREAM, 0, bound->listening))
      return tovane::fail("single instance: " + os_error_text(ec.value()));
    if (::bind(bound->listening.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
      return tovane::fail(socket_path.string() + ": " + os_error_text(errno));
    struct stat st {};
    if (::lstat(socket_path.c_str(), &st) != 0) return tovane::fail(socket_path.string() + ": " + os_error_text(errno));
    bound->device = st.st_dev;
    bound->inode = st.st_ino;
    bound->removed = false;
    // The folder is private already; the socket itself is owner-only too.
    if (::chmod(socket_path.c_str(), 0600) != 0)
      return tovane::fail(socket_path.string() + ": " + os_error_text(errno));
    if (::listen(bound->listening.get(), 16) != 0)
      return tovane::fail(socket_path.string() + ": " + os_error_text(errno));
  }
  bound_ = std::move(bound);
  return init_outcome::proceed;
}

tovane::result<init_outcome> single_instance_plugin::initialize(application& app) {
  if (!bound_) return tovane::fail("single instance: initialised before it was prepared");
  listener_ = std::make_shared<listener>(app, handler_, std::move(bound_));
  listener_->start();
  return init_outcome::proceed;
}

void single_instance_plugin::on_run_event(application& app, const run_event& event) {
  (void)app;
  if (event.kind == run_event_kind::exit_requested && listener_) listener_->stop();
}

}  // namespace tovane::framework
