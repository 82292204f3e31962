/*
 * Runs real child processes to check how they are started, owned, stopped and captured. spawn
 * returns a handle that owns its child until the child is reaped, and run_captured adds pipes, a
 * time limit and collected output on top. Start failures come back as error text, while a
 * program's own failure appears as its exit code. Several tests keep the raw pid and ask the
 * system afterwards, so that they do not rely on the handle's own account. The last test covers
 * cleaning captured bytes into valid UTF-8.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tovane::platform;

namespace {

// Returns an empty string when the file cannot be opened, so a missing log shows up as a failed
// comparison.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// temp_ must stay declared before dir_, which is initialized from its path.
class process_test : public ::testing::Test {
 protected:
  tovane::kit::temp_dir temp_{"process"};
  fs::path dir_ = temp_.path();
};

// True when pid is no longer a child of this process waiting to be reaped.
bool reaped(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

}  // namespace

TEST_F(process_test, child_gets_arguments_replaced_environment_and_folder) {
  ::setenv("TOVANE_KEEP", "kept", 1);
  ::setenv("TOVANE_REPLACE", "old", 1);
  ::setenv("TOVANE_REMOVE", "gone", 1);
  const fs::path log = dir_ / "out.log";
  // The "sh" after the script becomes $0, which makes "two words" $1 and shows that an argument
  // with a space stays whole. ${TOVANE_REMOVE-unset} prints "unset" only if the variable is
  // absent, so setting it to empty would not pass.
  spawn_options opts{
      .program = "sh",
      .args = {"-c", "echo \"$1|$TOVANE_KEEP|$TOVANE_REPLACE|${TOVANE_REMOVE-unset}|$TOVANE_NEW|$(pwd)\"", "sh",
               "two words"},
      .env = {{"TOVANE_REPLACE", "new"}, {"TOVANE_REMOVE", std::nullopt}, {"TOVANE_NEW", "1"}},
      .cwd = dir_,
      .log_file = log};
  auto child = spawn(opts);
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(child->wait(), 0);
  // The shell may report the folder with symbolic links resolved, so the expected path is resolved
  // as well.
  EXPECT_EQ(slurp(log), "two words|kept|new|unset|1|" + fs::canonical(dir_).string() + "\n");
}

TEST_F(process_test, log_file_takes_both_streams_and_is_emptied_at_each_start) {
  const fs::path log = dir_ / "engine.log";
  // The first output is longer than the second, so a log that was not emptied would show leftover
  // text.
  for (const std::string& word : std::vector<std::string>{"first-start-long-output", "second"}) {
    spawn_options opts{
        .program = "/bin/sh", .args = {"-c", "echo out-" + word + "; echo err-" + word + " >&2"}, .log_file = log};
    auto child = spawn(opts);
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(child->wait(), 0);
  }
  EXPECT_EQ(slurp(log), "out-second\nerr-second\n");
}

TEST_F(process_test, unopenable_log_sends_output_to_the_null_device_and_still_starts) {
  auto child =
      spawn({.program = "/bin/sh", .args = {"-c", "echo hi; exit 3"}, .log_file = dir_ / "missing-folder" / "x.log"});
  ASSERT_TRUE(child) << child.error();
  // Exit code 3 shows that the script ran to its end although its log could not be opened.
  EXPECT_EQ(child->wait(), 3);
  EXPECT_FALSE(fs::exists(dir_ / "missing-folder"));
}

TEST_F(process_test, missing_program_fails_with_the_system_error_text) {
  // One name is searched for on PATH and the other is a full path. Both must fail in spawn itself,
  // not as a child that starts and then exits.
  for (const fs::path& program : {fs::path("tovane-no-such-program"), dir_ / "nothing-here"}) {
    SCOPED_TRACE(program.string());
    auto child = spawn({.program = program});
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), "No such file or directory (os error 2)");
  }
  const fs::path not_a_program = dir_ / "data.txt";
  // The file is created without execute permission, and the temporary stream closes it before
  // spawn is called.
  std::ofstream(not_a_program) << "text";
  auto child = spawn({.program = not_a_program});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "Permission denied (os error 13)");
}

TEST_F(process_test, no_descriptor_but_the_standard_three_reaches_the_child) {
  // Descriptors opened the careless way (no close-on-exec) must not leak either.
  const int leaky_file = ::open((dir_ / "leak").c_str(), O_WRONLY | O_CREAT, 0600);
  int leaky_pipe[2];
  ASSERT_EQ(::pipe(leaky_pipe), 0);
  ASSERT_GE(leaky_file, 3);

  const fs::path record = dir_ / "record.jsonl";
  const char* bin = std::getenv("TOVANE_TEST_BINARY_DIR");
  ASSERT_NE(bin, nullptr);
  // Capturing creates extra pipes in the parent, so both modes are checked for leaks.
  for (bool capture : {false, true}) {
    SCOPED_TRACE(capture);
    spawn_options opts{.program = fs::path(bin) / "tests/kit/engine/tovane_engine_standin",
                       .env = {{"TOVANE_ENGINE_STANDIN_LOG", record.string()}, {"TOVANE_PORT", std::nullopt}},
                       .log_file = dir_ / "standin.log",
                       .capture = capture};
    auto child = spawn(opts);
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(child->wait(), 0);
  }
  std::istringstream lines(slurp(record));
  std::string line;
  int runs = 0;
  while (std::getline(lines, line)) {
    ++runs;
    EXPECT_EQ(nlohmann::json::parse(line)["fds"], nlohmann::json::parse("[0,1,2]")) << line;
  }
  // Without this count, an empty record would skip the loop and pass. Two lines also show that
  // both runs reported.
  EXPECT_EQ(runs, 2);
  ::close(leaky_file);
  ::close(leaky_pipe[0]);
  ::close(leaky_pipe[1]);
}

TEST_F(process_test, handle_destruction_kills_and_reaps_a_running_child) {
  // The pid is kept outside the block because the handle that knows it is destroyed at the closing
  // brace.
  pid_t pid = 0;
  {
    auto child = spawn({.program = "sleep", .args = {"300"}});
    ASSERT_TRUE(child) << child.error();
    pid = child->pid();
    EXPECT_TRUE(child->running());
  }
  EXPECT_TRUE(reaped(pid));
}

TEST_F(process_test, kill_and_reap_reports_the_signal_and_an_ended_child_is_not_signalled_again) {
  auto sleeper = spawn({.program = "sleep", .args = {"300"}});
  ASSERT_TRUE(sleeper);
  sleeper->kill_and_reap();
  // A child ended by a signal is reported as 128 plus the signal number, so SIGKILL, which is 9,
  // gives 137.
  EXPECT_EQ(sleeper->exit_code(), 128 + SIGKILL);
  EXPECT_FALSE(sleeper->running());
  sleeper->kill_and_reap();  // again: nothing happens

  auto quick = spawn({.program = "/bin/sh", .args = {"-c", "exit 7"}});
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->wait(), 7);
  // Once a child is reaped, its pid may belong to another process, so a second kill must send
  // nothing and keep exit code 7.
  quick->kill_and_reap();
  EXPECT_EQ(quick->exit_code(), 7);
}

TEST_F(process_test, moved_handle_keeps_ownership) {
  auto child = spawn({.program = "sleep", .args = {"300"}});
  ASSERT_TRUE(child);
  const pid_t pid = child->pid();
  child_process owner = std::move(*child);
  // The moved-from handle gives up the pid, so its destructor cannot kill the child that owner now
  // holds.
  EXPECT_EQ(child->pid(), 0);
  EXPECT_TRUE(owner.running());
  owner = child_process();  // assigning over a running child stops it
  EXPECT_TRUE(reaped(pid));
}

TEST_F(process_test, run_captured_separates_the_streams_and_keeps_the_exit_code) {
  auto r = run_captured({.program = "/bin/sh", .args = {"-c", "printf 'to out'; printf 'to err\\n' >&2; exit 4"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 4);
  EXPECT_EQ(r->out, "to out");
  EXPECT_EQ(r->err, "to err\n");
}

TEST_F(process_test, run_captured_reads_output_larger_than_a_pipe_buffer) {
  // Both outputs exceed the usual 64 KiB pipe buffer on Linux. The child blocks once a pipe is
  // full, so waiting for its exit first, or reading one stream to its end before the other, would
  // hang.
  auto r =
      run_captured({.program = "/bin/sh", .args = {"-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out.size(), 300000u);
  EXPECT_EQ(r->err.size(), 200000u);
}

TEST_F(process_test, run_captured_returns_when_the_program_ends_even_if_its_own_child_holds_the_pipes) {
  // The background sleep inherits both pipes and keeps them open for 20 seconds. End of file
  // therefore cannot be the sign that the program is done; the exit of the shell is.
  auto r = run_captured({.program = "/bin/sh", .args = {"-c", "sleep 20 & echo started"}}, std::chrono::seconds(30));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out, "started\n");
}

TEST_F(process_test, run_captured_kills_a_program_past_its_time_out) {
  const fs::path pid_file = dir_ / "pid";
  // $$ is the shell's pid, and exec turns that same process into sleep, so the file names exactly
  // the process that the time limit must kill.
  auto r = run_captured({.program = "/bin/sh", .args = {"-c", "echo $$ > " + pid_file.string() + "; exec sleep 300"}},
                        std::chrono::milliseconds(300));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the program did not end within 300 ms");
  const pid_t pid = std::stoi(slurp(pid_file));
  EXPECT_TRUE(reaped(pid));
}

TEST_F(process_test, run_captured_times_out_a_program_that_closed_its_outputs_but_runs_on) {
  // Both pipes reach end of file at once here, so the time limit must also cover the wait for the
  // exit, not just the reading.
  auto r = run_captured({.program = "/bin/sh", .args = {"-c", "exec >&- 2>&-; exec sleep 300"}},
                        std::chrono::milliseconds(300));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the program did not end within 300 ms");
}

TEST_F(process_test, run_captured_fails_for_a_missing_program) {
  auto r = run_captured({.program = "tovane-no-such-tool"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST(decode_output, replaces_each_invalid_sequence_with_one_replacement_character) {
  // Each stretch of bytes that could still have become a character is replaced as one unit, so a
  // cut-off E2 82 gives a single mark. C0 can never start a character, so C0 AF gives two. ED may
  // not be followed by A0, so the surrogate bytes give three. Literals are split before "b"
  // because the hex escape would otherwise take it as another digit.
  struct row {
    const char* name;
    std::string bytes, text;
  };
  // clang-format off
  const row rows[] = {
      {"valid", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"lone continuation", "a\x80" "b", "a\xEF\xBF\xBD" "b"},
      {"truncated three-byte sequence", "a\xE2\x82" "b", "a\xEF\xBF\xBD" "b"},
      {"truncated at the end", "a\xF0\x9F\x98", "a\xEF\xBF\xBD"},
      {"overlong lead", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"latin-1 text", "\xE9t\xE9", "\xEF\xBF\xBDt\xEF\xBF\xBD"},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(decode_output(r.bytes), r.text);
  }
}
