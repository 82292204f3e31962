/*
 * Starts programs with posix_spawn and looks after them until they are reaped. spawn prepares
 * descriptors, signals, arguments and environment, then hands the pid and any pipe read ends to a
 * child_process, whose destructor kills and reaps a child still running. run_captured builds on
 * this: it polls both pipes together with a process descriptor until the child ends or the
 * deadline passes, then collects the exit code. A stored exit code marks the pid as reaped, and no
 * signal or wait may use that pid afterwards. decode_output separately turns captured bytes into
 * valid UTF-8.
 */
#include "platform/process.hpp"

#include "base/os_error.hpp"
#include "base/utf8.hpp"

#include <cerrno>
#include <set>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tovane::platform {
namespace {

std::string errno_text(int error) { return os_error_text(error); }

// Bytes of the longest start of a valid sequence at text[pos] (at least 1), replaced as one unit.
std::size_t invalid_run_length(std::string_view text, std::size_t pos) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = b(pos);
  std::size_t length = 0;
  // Bounds for the second byte only; some leads narrow them to shut out overlong forms, surrogates
  // and values above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  // For E2 82 41 the run is 2, as 41 is no continuation byte, so both bytes become one U+FFFD. For
  // E0 80 it is 1, because E0 needs at least A0 next.
  std::size_t n = 1;
  while (n < length && pos + n < text.size()) {
    const unsigned char c = b(pos + n);
    if (c < low || c > high) break;
    low = 0x80;
    high = 0xBF;
    ++n;
  }
  return n;
}

int status_to_exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // The shell convention: a child killed by SIGKILL (9) reports 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// This process's environment with the named variables replaced or removed.
std::vector<std::string> child_environment(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string name(entry.substr(0, entry.find('=')));
    // Named variables are left out here whether replaced or removed, so a replaced one does not
    // appear twice; the loop below adds back those that have a value.
    if (!changes.contains(name)) env.emplace_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

// posix_spawn's attribute and file-action objects, destroyed on scope exit.
struct spawn_setup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  spawn_setup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~spawn_setup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  spawn_setup(const spawn_setup&) = delete;
  spawn_setup& operator=(const spawn_setup&) = delete;
};

result<std::pair<unique_fd, unique_fd>> make_pipe() {
  int fds[2];
  // Close-on-exec is set as the pipe is made, leaving no moment in which a program started by
  // another thread could inherit it.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno_text(errno));
  return std::pair{unique_fd(fds[0]), unique_fd(fds[1])};
}

// A descriptor that becomes readable when the child has ended, or an invalid one where the
// kernel has no process descriptors.
unique_fd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return unique_fd(static_cast<int>(fd));
  }
#endif
  (void)pid;
  return unique_fd();
}

// Appends what can be read from fd now (non-blocking); answers false at end of file or error.
bool read_available(int fd, std::string& into) {
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The pipe is empty but still open. This needs a descriptor in non-blocking mode; on a
    // blocking one the read would wait here instead.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

}  // namespace

// The source is left with pid 0, so its destructor has nothing to kill.
child_process::child_process(child_process&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), exit_code_(std::exchange(other.exit_code_, std::nullopt)),
      out_(std::move(other.out_)), err_(std::move(other.err_)) {}

child_process& child_process::operator=(child_process&& other) noexcept {
  if (this != &other) {
    // The child held so far is killed and waited for before its pid is overwritten; otherwise it
    // would be left running or as a zombie.
    kill_and_reap();
    pid_ = std::exchange(other.pid_, 0);
    exit_code_ = std::exchange(other.exit_code_, std::nullopt);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
  }
  return *this;
}

child_process::~child_process() { kill_and_reap(); }

void child_process::reap_status(int status) noexcept { exit_code_ = status_to_exit_code(status); }

bool child_process::running() {
  if (pid_ <= 0 || exit_code_) return false;
  int status = 0;
  // WNOHANG returns 0 while the child still runs, which falls through to true. A child found ended
  // is reaped by this very call, so its status must be kept now.
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reap_status(status);
    return false;
  }
  if (r < 0 && errno == ECHILD) {
    exit_code_ = -1;  // reaped elsewhere: never signal that pid again
    return false;
  }
  return true;
}

int child_process::wait() {
  if (pid_ <= 0) return -1;
  // The code is stored, so later calls return it without waiting again. Interrupted waits are
  // repeated; other errors give -1.
  while (!exit_code_) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_)
      reap_status(status);
    else if (r < 0 && errno != EINTR)
      exit_code_ = -1;
  }
  return *exit_code_;
}

void child_process::kill_and_reap() noexcept {
  if (pid_ <= 0) return;
  // The kill is tied to a child not yet reaped, as the kernel may give a reaped pid to another
  // process. running() may itself reap it, so exit_code_ is tested again before waiting.
  if (!exit_code_ && running()) ::kill(pid_, SIGKILL);
  if (!exit_code_) (void)wait();
  out_.reset();
  err_.reset();
}

result<child_process> spawn(const spawn_options& options) {
  spawn_setup setup;
  auto* actions = &setup.actions;

  // Standard input: the null device. Output: log file, pipes or the null device.
  posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  unique_fd log;
  // The write ends stay local and close when spawn returns; while this process held one, the
  // reader would not see end of file.
  unique_fd out_read, err_read, out_write, err_write;
  if (options.capture) {
    auto out_pipe = make_pipe();
    if (!out_pipe) return fail(out_pipe.error());
    auto err_pipe = make_pipe();
    if (!err_pipe) return fail(err_pipe.error());
    out_read = std::move(out_pipe->first);
    out_write = std::move(out_pipe->second);
    err_read = std::move(err_pipe->first);
    err_write = std::move(err_pipe->second);
    // dup2 makes a copy without close-on-exec, so streams 1 and 2 survive the exec while the
    // pipe's own descriptors do not. The child runs these actions in the order added, so closing
    // from 3 upwards must come after the copies.
    posix_spawn_file_actions_adddup2(actions, out_write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions, err_write.get(), STDERR_FILENO);
  } else if (options.log_file &&
             (log = unique_fd(::open(options.log_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)))) {
    // Both streams share one open file and so one position.
    posix_spawn_file_actions_adddup2(actions, log.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions, log.get(), STDERR_FILENO);
  } else {
    // Also reached when the log file could not be opened: the program then starts without a log.
    posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(actions, STDOUT_FILENO, STDERR_FILENO);
  }
  // Whatever a library opened without close-on-exec still stays out of the child.
  posix_spawn_file_actions_addclosefrom_np(actions, 3);
  // Happens in the child before the exec, so a relative program path containing '/' is resolved
  // from the new folder. The log path was opened earlier, from this process's own folder.
  if (options.cwd) posix_spawn_file_actions_addchdir_np(actions, options.cwd->c_str());

  // The child starts with no blocked signals and default dispositions (this process may ignore SIGPIPE).
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  // Without these flags the mask and the default set would be ignored.
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string program = options.program.string();
  std::vector<std::string> argv_text;
  argv_text.reserve(options.args.size() + 1);
  argv_text.push_back(program);
  argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // argv and envp point into the strings of argv_text and env_text, so neither vector may change
  // before the spawn call. Both arrays end with a null pointer.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = child_environment(options.env);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  // A bare name is looked up in PATH; a name with a slash is used as it stands.
  const bool search = program.find('/') == std::string::npos;
  const int rc = search ? ::posix_spawnp(&pid, program.c_str(), actions, &setup.attr, argv.data(), envp.data())
                        : ::posix_spawn(&pid, program.c_str(), actions, &setup.attr, argv.data(), envp.data());
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) return fail(errno_text(rc));

  child_process child;
  child.pid_ = pid;
  child.out_ = std::move(out_read);
  child.err_ = std::move(err_read);
  return child;
}

result<process_output> run_captured(spawn_options options, std::optional<std::chrono::milliseconds> timeout) {
  options.capture = true;
  options.log_file.reset();
  auto started = spawn(options);
  if (!started) return fail(started.error());
  child_process child = std::move(*started);

  // The steady clock keeps the timeout unaffected by changes to the system time.
  const auto deadline = timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
  ::fcntl(child.stdout_fd(), F_SETFL, O_NONBLOCK);
  ::fcntl(child.stderr_fd(), F_SETFL, O_NONBLOCK);
  const unique_fd ended = open_pidfd(child.pid());

  process_output output;
  bool out_open = true, err_open = true;
  // Until the program ends (or, without process descriptors, until it closes its outputs).
  while (out_open || err_open || ended.valid()) {
    pollfd fds[3] = {{child.stdout_fd(), POLLIN, 0}, {child.stderr_fd(), POLLIN, 0}, {ended.get(), POLLIN, 0}};
    // poll skips negative descriptors. A pipe at end of file would otherwise be reported as ready
    // each time and make the loop spin.
    if (!out_open) fds[0].fd = -1;
    if (!err_open) fds[1].fd = -1;
    int wait_ms = -1;
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      // Killing here also waits for the child and closes its pipes; output gathered so far is
      // discarded with the error.
      if (left.count() <= 0) {
        child.kill_and_reap();
        return fail("the program did not end within " + std::to_string(timeout->count()) + " ms");
      }
      // The cast cut off the fraction, so one is added: 5.7 ms left becomes 5 and waits 6,
      // avoiding a wake-up just before the deadline. The cap keeps the value within int, and
      // longer timeouts simply take several rounds.
      wait_ms = static_cast<int>(std::min<long long>(left.count() + 1, 60'000));
    }
    const int n = ::poll(fds, 3, wait_ms);
    // Returning destroys child, which kills and reaps the program.
    if (n < 0 && errno != EINTR) return fail(errno_text(errno));
    // A timeout or an interruption leaves revents unusable, so the loop starts over and computes
    // the time left again.
    if (n <= 0) continue;
    if (out_open && fds[0].revents != 0) out_open = read_available(child.stdout_fd(), output.out);
    if (err_open && fds[1].revents != 0) err_open = read_available(child.stderr_fd(), output.err);
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      // The program has ended: take what it left in the pipes and stop, even when a process it
      // started still holds them open.
      if (out_open) read_available(child.stdout_fd(), output.out);
      if (err_open) read_available(child.stderr_fd(), output.err);
      break;
    }
  }
  // After a break the child has already ended and this returns at once; without a process
  // descriptor it may still wait for a program that closed its outputs early.
  output.exit_code = child.wait();
  return output;
}

std::string decode_output(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t start = pos;
    // Counts on decode moving pos past a valid character and leaving it in place otherwise, since
    // both branches compute from it.
    if (utf8::decode(bytes, pos)) {
      text.append(bytes.substr(start, pos - start));
    } else {
      text.append("\xEF\xBF\xBD");
      pos += invalid_run_length(bytes, pos);
    }
  }
  return text;
}

}  // namespace tovane::platform
