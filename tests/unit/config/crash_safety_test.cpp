#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/config_file.hpp"
#include "config_print.hpp"
#include "home/temp_home.hpp"
#include "hub/hub_keys.hpp"
#include "save_loop_records.hpp"
#include "stored_files.hpp"

extern char** environ;

namespace tovane::config {
namespace {

namespace fs = std::filesystem;

// Kills of the save loop in a run: 1,000, or the number in TOVANE_RELIABILITY_ROUNDS.
int rounds_to_run() {
  const char* asked = std::getenv("TOVANE_RELIABILITY_ROUNDS");
  if (asked == nullptr || *asked == '\0') return 1000;
  return std::max(1, std::atoi(asked));
}

// A running save loop: its pid and the read end of the pipe on its stdout.
class save_loop {
 public:
  save_loop() {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    const char* program = TOVANE_SAVE_LOOP_PROGRAM;
    char* const argv[] = {const_cast<char*>(program), nullptr};
    if (::posix_spawn(&pid_, program, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    out_ = pipe_fds[0];
  }
  ~save_loop() {
    kill();
    if (out_ >= 0) ::close(out_);
  }
  save_loop(const save_loop&) = delete;
  save_loop& operator=(const save_loop&) = delete;

  bool started() const { return pid_ > 0 && out_ >= 0; }

  // The next report of a finished save; 0 once the loop has ended and every report was read.
  char next_report() {
    char byte = 0;
    ssize_t n = 0;
    do n = ::read(out_, &byte, 1);
    while (n < 0 && errno == EINTR);
    return n == 1 ? byte : 0;
  }

  // Kills the loop with SIGKILL and answers whether that is how it ended.
  bool kill() {
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// What one stored file held when the loop was killed, counted over the run.
struct outcome_counts {
  int old_record = 0;
  int new_record = 0;
};

// Removes the temporary files that killed saves left beside the stored ones.
void remove_left_temporaries(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) fs::remove(entry.path());
  }
}

TEST(CrashSafety, KilledSaverLeavesBothFilesHoldingTheOldOrTheNewRecord) {
  kit::temp_home home;
  const fs::path config_file = home.app_dir() / "config.json";
  const fs::path keys_file = home.app_dir() / "hub-keys.json";
  const std::string small_text = config_text(small_record());
  const std::string large_text = config_text(large_record());
  const hub::hub_key_map few = small_keys();
  const hub::hub_key_map many = large_keys();
  ASSERT_TRUE(save_config(small_record()));
  ASSERT_TRUE(hub::save_hub_keys(few));
  // What each file holds as far as the finished saves tell: true for the small record.
  bool config_small = true;
  bool keys_small = true;
  const auto take_report = [&](char report) {
    if (report == 'S' || report == 'L') config_small = report == 'S';
    if (report == 's' || report == 'l') keys_small = report == 's';
  };

  // How long one turn of the loop (a save of each file) takes, so kills land anywhere in it.
  std::chrono::nanoseconds turn{};
  {
    save_loop loop;
    ASSERT_TRUE(loop.started());
    take_report(loop.next_report());
    const auto start = std::chrono::steady_clock::now();
    constexpr int timed_turns = 4;
    for (int i = 0; i < 2 * timed_turns; ++i) {
      const char report = loop.next_report();
      ASSERT_NE(report, 0) << "the save loop stopped";
      take_report(report);
    }
    turn = (std::chrono::steady_clock::now() - start) / timed_turns;
    ASSERT_TRUE(loop.kill());
    while (const char report = loop.next_report()) take_report(report);
  }

  std::mt19937_64 random(std::random_device{}());
  std::uniform_int_distribution<std::int64_t> moment(0, std::max<std::int64_t>(turn.count(), 1));
  const int rounds = rounds_to_run();
  int kills = 0;
  outcome_counts config_counts;
  outcome_counts keys_counts;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      save_loop loop;
      ASSERT_TRUE(loop.started());
      // Once the loop has finished a save, kill it at a random moment of the next turn.
      const char first = loop.next_report();
      ASSERT_NE(first, 0) << "the save loop stopped";
      take_report(first);
      std::this_thread::sleep_for(std::chrono::nanoseconds(moment(random)));
      ASSERT_TRUE(loop.kill()) << "the save loop ended by itself: a save failed";
      ++kills;
      while (const char report = loop.next_report()) take_report(report);
    }

    // "Old" is what the last finished save wrote; "new" is the other record, which the save that
    // was cut off was writing.
    const std::string text = kit::read_text(config_file);
    const std::string& old_text = config_small ? small_text : large_text;
    const std::string& new_text = config_small ? large_text : small_text;
    ASSERT_TRUE(text == old_text || text == new_text) << "config.json holds " << text.size() << " other bytes";
    ASSERT_EQ(load_config(), text == small_text ? small_record() : large_record());
    ++(text == old_text ? config_counts.old_record : config_counts.new_record);
    config_small = text == small_text;

    const hub::hub_key_map keys = hub::load_hub_keys();
    const hub::hub_key_map& old_keys = keys_small ? few : many;
    const hub::hub_key_map& new_keys = keys_small ? many : few;
    ASSERT_TRUE(keys == old_keys || keys == new_keys) << "hub-keys.json holds " << keys.size() << " other keys";
    ++(keys == old_keys ? keys_counts.old_record : keys_counts.new_record);
    keys_small = keys == few;

    // No save ever found a file it could not read and kept it aside.
    ASSERT_TRUE(kept_files(config_file).empty());
    ASSERT_TRUE(kept_files(keys_file).empty());
    remove_left_temporaries(home.app_dir());
  }
  std::printf("crash safety: %d kills; config.json old %d new %d; hub-keys.json old %d new %d\n", kills,
              config_counts.old_record, config_counts.new_record, keys_counts.old_record, keys_counts.new_record);
  RecordProperty("kills", kills);
  RecordProperty("config_old", config_counts.old_record);
  RecordProperty("config_new", config_counts.new_record);
  RecordProperty("keys_old", keys_counts.old_record);
  RecordProperty("keys_new", keys_counts.new_record);
  EXPECT_EQ(kills, rounds);
}

}  // namespace
}  // namespace tovane::config
