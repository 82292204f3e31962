#pragma once
// Child processes: spawned with posix_spawn, an environment with named variables replaced, output
// to a log file, the null device or pipes; no descriptor but 0, 1 and 2 reaches a child.
// Stopping is SIGKILL followed by waitpid.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/unique_fd.hpp"

namespace tovane::platform {

struct spawn_options {
  // A path, or a bare name looked up on PATH.
  std::filesystem::path program;
  std::vector<std::string> args;
  // Variables replacing (value) or removing (nullopt) those of this process's environment.
  std::map<std::string, std::optional<std::string>> env;
  // The child's working directory; unset keeps this process's.
  std::optional<std::filesystem::path> cwd;
  // Standard output and error both go to this file, created or emptied at each start; when it
  // cannot be opened the output goes to the null device. Unset (and no capture): the null device.
  std::optional<std::filesystem::path> log_file;
  // Standard output and error go to pipes the child handle keeps (read with the handle's fds).
  bool capture = false;
};

// A started child process. The destructor kills (SIGKILL) and reaps a child that is still running,
// so no child outlives its handle. Not thread-safe: keep a shared handle under a lock.
class child_process {
 public:
  child_process() = default;
  child_process(child_process&& other) noexcept;
  child_process& operator=(child_process&& other) noexcept;
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;
  ~child_process();

  // The process id; 0 for an empty handle.
  pid_t pid() const noexcept { return pid_; }
  // Whether the child still runs; reaps it without blocking when it has ended.
  bool running();
  // Blocks until the child has ended and answers its exit code (128 + signal when a signal ended it).
  int wait();
  // The exit code once the child has been reaped.
  std::optional<int> exit_code() const noexcept { return exit_code_; }
  // Sends SIGKILL unless the child was already reaped, then waits for its end. Never fails.
  void kill_and_reap() noexcept;

  // Read ends of the captured standard output and error (-1 without capture).
  int stdout_fd() const noexcept { return out_.get(); }
  int stderr_fd() const noexcept { return err_.get(); }

 private:
  friend result<child_process> spawn(const spawn_options& options);
  void reap_status(int status) noexcept;

  pid_t pid_ = 0;
  std::optional<int> exit_code_;
  unique_fd out_;
  unique_fd err_;
};

// Starts a child. Fails with "{system error text} (os error N)" when it cannot be started.
result<child_process> spawn(const spawn_options& options);

struct process_output {
  int exit_code = 0;
  std::string out;
  std::string err;
};

// Runs a program to its end with captured output (standard input is the null device). Blocking:
// call it on the blocking pool. Without a time-out it waits as long as the program runs; when the
// time-out passes the program is killed and the call fails. Output written after the program itself
// has ended (by processes it left running) is not waited for.
result<process_output> run_captured(spawn_options options,
                                    std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// A program's output as text: UTF-8 with each invalid sequence replaced by U+FFFD.
std::string decode_output(std::string_view bytes);

}  // namespace tovane::platform
