#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/app_config.hpp"
#include "config_print.hpp"
#include "home/temp_home.hpp"
#include "save_loop_records.hpp"

extern char** environ;

namespace tovane::config {
namespace {

// Starts the save loop with its stdout on a pipe; answers the pid and the pipe's read end.
std::pair<pid_t, int> start_save_loop() {
  int pipe_fds[2];
  EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  const char* program = TOVANE_SAVE_LOOP_PROGRAM;
  char* const argv[] = {const_cast<char*>(program), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  EXPECT_EQ(spawned, 0);
  return {pid, pipe_fds[0]};
}

TEST(ConfigCrashSafety, KilledSaverNeverLeavesAFileThatFailsToLoad) {
  kit::temp_home home;
  const std::string small_text = config_text(small_record());
  const std::string large_text = config_text(large_record());
  std::mt19937 random(std::random_device{}());
  constexpr int rounds = 20;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    auto [pid, out] = start_save_loop();
    // Let a few saves finish, measuring how long one takes, then kill the loop at a random moment
    // inside a later save.
    const int saves = std::uniform_int_distribution<int>(2, 6)(random);
    char byte = 0;
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < saves; ++i) {
      if (i == 1) started = std::chrono::steady_clock::now();
      ssize_t n = 0;
      do n = ::read(out, &byte, 1); while (n < 0 && errno == EINTR);
      ASSERT_EQ(n, 1) << "the save loop stopped";
    }
    const auto one_save = (std::chrono::steady_clock::now() - started) / (saves - 1);
    const auto moment = std::chrono::nanoseconds(std::uniform_int_distribution<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(one_save).count())(random));
    std::this_thread::sleep_for(moment);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out);
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::string text = kit::read_text(home.app_dir() / "config.json");
    ASSERT_TRUE(text == small_text || text == large_text) << "a partial file of " << text.size() << " bytes";
    auto loaded = parse_app_config(text);
    ASSERT_TRUE(loaded) << loaded.error();
  }
}

}  // namespace
}  // namespace tovane::config
