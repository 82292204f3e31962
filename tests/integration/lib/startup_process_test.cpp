/*
 * Starts the shell as real child processes and judges each run by its exit code and by the text it
 * leaves in a log file. A run that should stay up is polled until a known line appears, while one
 * that should end is waited for. Starts that share a temporary home can meet at the instance
 * socket under its runtime folder, which lets a second start hand over, fail or take the place of
 * the first. Where the order of steps matters, the tests compare positions in one copy of the log.
 */
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "home/temp_home.hpp"
#include "instance/fake_instance.hpp"
#include "platform/process.hpp"
#include "updates_off.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;

// One run of the shell on the headless backend, its standard error in a file.
class shell_process {
 public:
  // Throws when the process cannot be spawned, so a constructed object has a child. The name picks
  // the log file, so runs that share a home need different names to keep their output apart.
  shell_process(const kit::temp_home& home, const std::string& name, std::vector<std::string> args = {},
                std::map<std::string, std::optional<std::string>> env = {})
      : log_(home.path(name + ".log")) {
    test::turn_update_checks_off(home);
    platform::spawn_options o;
    o.program = TOVANE_TEST_SHELL;
    o.args = std::move(args);
    o.env = std::move(env);
    o.log_file = log_;
    auto started = platform::spawn(o);
    if (!started) throw std::runtime_error(started.error());
    child_ = std::move(*started);
  }

  std::string output() const { return kit::read_text(log_); }
  // Searches the whole log from its start on each poll, so text printed before the call counts as
  // well and a match uses nothing up.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds deadline = 30s) const {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      if (output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    // One more read after the deadline catches text written during the last sleep, and gives a
    // deadline of zero its one check.
    return output().find(text) != std::string::npos;
  }
  int wait() { return child_.wait(); }
  bool running() { return child_.running(); }

 private:
  std::filesystem::path log_;
  platform::child_process child_;
};

TEST(SecondStart, WithoutAProfileHandsTheLinkToTheFirstAndEndsWithZero) {
  kit::temp_home home;
  home.set_env("TOVANE_DESKTOP_PROFILE", std::nullopt);
  shell_process first(home, "first");
  ASSERT_TRUE(first.wait_for_output("[headless] main listens")) << first.output();

  shell_process second(home, "second", {"tovane://new-url/join?code=1"});
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(second.output().find("main: created"), std::string::npos) << second.output();

  // The second process can end before the first has logged the event, so its exit alone does not
  // prove delivery and the log is polled.
  ASSERT_TRUE(first.wait_for_output("[headless] main: event deep-link://new-url")) << first.output();
  const std::string out = first.output();
  EXPECT_NE(out.find("[headless] main: event deep-link://new-url [\"tovane://new-url/join?code=1\"]"),
            std::string::npos)
      << out;
  // Only focus needs a check for npos. That is the largest size_t, so a missing show fails the
  // first comparison, and a missing unminimize passes the first but fails the second.
  const auto show = out.find("[headless] main: show");
  const auto unminimize = out.find("[headless] main: unminimize");
  const auto focus = out.find("[headless] main: focus");
  ASSERT_NE(focus, std::string::npos) << out;
  EXPECT_LT(show, unminimize);
  EXPECT_LT(unminimize, focus);

  // A second start without a link only brings the window forward.
  shell_process third(home, "third", {});
  EXPECT_EQ(third.wait(), 0);
  EXPECT_TRUE(first.running());
}

// The same mode ends a lone start with 101 and "cannot open a display" in the failure table below.
// Ending with 0 here shows that the handover comes before a display is needed.
TEST(SecondStart, WithoutADisplayStillHandsTheLinkOver) {
  kit::temp_home home;
  shell_process first(home, "first");
  ASSERT_TRUE(first.wait_for_output("[headless] main listens")) << first.output();

  shell_process second(home, "second", {"tovane://new-url/open"}, {{"TOVANE_TEST_SHELL_MODE", "no-display"}});
  EXPECT_EQ(second.wait(), 0) << second.output();
  ASSERT_TRUE(first.wait_for_output("[headless] main: event deep-link://new-url [\"tovane://new-url/open\"]"))
      << first.output();
}

TEST(SecondStart, ARunningInstanceThatDoesNotTakeTheStartFailsIt) {
  using how = kit::fake_instance::behaviour;
  struct row {
    std::string name;
    how behaviour;
    std::string line;
  };
  const std::vector<row> rows = {
      {"hangs up", how::hangs_up,
       "error while building Tovane desktop: single-instance: the running instance did not take this start\n"},
      {"never answers", how::never_accepts,
       "error while building Tovane desktop: single-instance: the running instance did not answer\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    kit::temp_home home;
    kit::fake_instance running(home.path("runtime/ai.tovane.desktop.sock"), r.behaviour);
    shell_process second(home, "second", {"tovane://new-url"});
    EXPECT_EQ(second.wait(), 101);
    const std::string out = second.output();
    EXPECT_NE(out.find(r.line), std::string::npos) << out;
    EXPECT_EQ(out.find("main: created"), std::string::npos) << out;
  }
}

TEST(SecondStart, AStartAfterAnEndingInstanceRunsInItsPlace) {
  kit::temp_home home;
  // An instance that answers 'x' does not take the start: the new process opens its own window and
  // stays up.
  kit::fake_instance ending(home.path("runtime/ai.tovane.desktop.sock"), kit::fake_instance::behaviour::answers, 'x');
  shell_process next(home, "next", {"tovane://new-url"});
  ASSERT_TRUE(next.wait_for_output("[headless] main listens")) << next.output();
  // It took the path: a further start hands over to it.
  shell_process later(home, "later", {});
  EXPECT_EQ(later.wait(), 0) << later.output();
  EXPECT_TRUE(next.running());
}

TEST(SecondStart, WithAProfileBothRun) {
  kit::temp_home home;
  home.set_env("TOVANE_DESKTOP_PROFILE", "dev-1");
  shell_process first(home, "first");
  ASSERT_TRUE(first.wait_for_output("[headless] main listens")) << first.output();
  shell_process second(home, "second", {"tovane://new-url"});
  ASSERT_TRUE(second.wait_for_output("[headless] main listens")) << second.output();
  EXPECT_TRUE(first.running());
  EXPECT_TRUE(second.running());
  // By now the second run has a page of its own, which a start that hands over does not get; the
  // link must also stay out of the first run's log.
  EXPECT_EQ(first.output().find("deep-link://new-url"), std::string::npos);
}

TEST(StartUp, FailuresEndWithCode101AndTheirLine) {
  kit::temp_home home;
  home.set_env("TOVANE_DESKTOP_PROFILE", std::nullopt);
  const auto open_runtime = home.path("open-runtime");
  std::filesystem::create_directories(open_runtime);
  // Set explicitly, because the mode create_directories leaves depends on the umask. 0755 lets
  // group and others read and enter the folder, which is what gets the build row refused.
  std::filesystem::permissions(open_runtime, std::filesystem::perms(0755));
  struct row {
    std::string name;
    std::map<std::string, std::optional<std::string>> env;
    // Rows that end in a newline pin the message to its last character; the thread row stops after
    // the colon and leaves the reason that follows open.
    std::string line;
  };
  // clang-format off
  const std::vector<row> rows = {
      {"context", {{"TOVANE_TEST_SHELL_MODE", "context-fails"}},
       "the generated application context failed during creation: bad version text\n"},
      {"thread", {{"TOVANE_TEST_SHELL_MODE", "thread-fails"}}, "unable to create thread with 8MiB stack: "},
      {"build", {{"XDG_RUNTIME_DIR", open_runtime.string()}},
       "error while building Tovane desktop: single-instance: XDG_RUNTIME_DIR: " + open_runtime.string() +
           " is not private to this user\n"},
      {"backend", {{"TOVANE_TEST_SHELL_MODE", "no-display"}}, "error while building Tovane desktop: cannot open a display\n"},
      {"setup", {{"TOVANE_TEST_SHELL_MODE", "window-fails"}}, "Failed to setup app: no display\n"},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    shell_process shell(home, r.name, {}, r.env);
    EXPECT_EQ(shell.wait(), 101);
    EXPECT_NE(shell.output().find(r.line), std::string::npos) << shell.output();
  }
}

TEST(StartUp, SetupRegistersTheDeepLinkSchemeAfterTheMainWindowAndOnlyLogsARefusal) {
  struct row {
    std::string name;
    std::map<std::string, std::optional<std::string>> env;
    std::string after_window;  // the line that must follow "main window built"
    bool refused;
  };
  // clang-format off
  const std::vector<row> rows = {
      {"registered", {}, "[headless] scheme tovane\n", false},
      {"refused", {{"TOVANE_TEST_SHELL_MODE", "schemes-fail"}},
       "[tovane] tovane:// registration skipped: no desktop database\n", true},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    kit::temp_home home;
    home.set_env("TOVANE_DESKTOP_PROFILE", std::nullopt);
    // Both switches are off to keep a managed engine out of the run; the check for a failed engine
    // spawn further down goes with this.
    kit::write_text(home.app_dir() / "config.json", R"({"managed_engine": false, "ollama_managed": false})");
    shell_process shell(home, r.name, {}, r.env);
    ASSERT_TRUE(shell.wait_for_output(r.after_window)) << shell.output();
    // Setup went on: the window stays and its page is served.
    ASSERT_TRUE(shell.wait_for_output("[headless] main listens")) << shell.output();
    const std::string out = shell.output();
    const auto created = out.find("[headless] main: created at tovane-app://localhost/setup/index.html");
    const auto built = out.find("[tovane] main window built: setup/index.html (1040x720)\n");
    const auto scheme = out.find(r.after_window);
    ASSERT_NE(created, std::string::npos) << out;
    ASSERT_NE(built, std::string::npos) << out;
    EXPECT_LT(created, built);
    EXPECT_LT(built, scheme);
    // Compares two truths, so it works both ways: the registered row fails if a skip is logged,
    // the refused row if none is.
    EXPECT_EQ(out.find("registration skipped") != std::string::npos, r.refused) << out;
    EXPECT_EQ(out.find("managed engine spawn failed"), std::string::npos) << out;
    EXPECT_TRUE(shell.running());
  }
}

TEST(StartUp, TheShortcutAndTheMenuFollowTheMainWindow) {
  // Left without its closing brace so that a row can add fields: boot + "}" is complete as it
  // stands, and the last row appends a shortcut before closing. Unlike the empty object, it leads
  // to the 1280x820 window on index.html.
  const std::string boot = R"({"setup_completed": "1700000000", "last_run_version": "2.1.15")";
  struct row {
    std::string name;
    // The unreadable shortcut is stored with a space on each side but expected in the log as
    // 'Ctrl+Nope', so that row also covers the trimming.
    std::string config;
    std::string mode;
    std::vector<std::string> in_order;
    std::string absent;
  };
  // clang-format off
  const std::vector<row> rows = {
      {"boot window", boot + "}", "",
       {"[tovane] main window built: index.html (1280x820)\n", "[headless] shortcut Ctrl+Alt+Space\n",
        "[headless] main: menu set\n"},
       "[headless] main: menu removed"},
      {"setup window", "{}", "",
       {"[tovane] main window built: setup/index.html (1040x720)\n", "[headless] shortcut Ctrl+Alt+Space\n",
        "[headless] main: menu removed\n"},
       "[headless] main: menu set"},
      {"shortcut taken", boot + "}", "shortcut-refused",
       {"[tovane] main window built: index.html (1280x820)\n",
        "[tovane] global shortcut 'Ctrl+Alt+Space' unavailable: held by another program\n",
        "[headless] main: menu set\n"},
       "[headless] shortcut"},
      {"shortcut unreadable", boot + R"(, "shortcut": " Ctrl+Nope "})", "",
       {"[tovane] main window built: index.html (1280x820)\n", "[tovane] bad shortcut 'Ctrl+Nope': ",
        "[headless] main: menu set\n"},
       "[headless] shortcut"},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    kit::temp_home home;
    home.set_env("TOVANE_DESKTOP_PROFILE", std::nullopt);
    kit::write_text(home.app_dir() / "config.json", r.config);
    std::map<std::string, std::optional<std::string>> env;
    if (!r.mode.empty()) env["TOVANE_TEST_SHELL_MODE"] = r.mode;
    shell_process shell(home, "shell", {}, env);
    ASSERT_TRUE(shell.wait_for_output("[headless] main listens")) << shell.output();
    const std::string out = shell.output();
    std::size_t at = 0;
    for (const auto& line : r.in_order) {
      // Each search starts where the previous match ended, so other lines may lie between but the
      // order must hold. A shortcut line of 35 characters found at 200 moves the start to 235, and
      // a menu line that stands only before that is reported as missing.
      const auto found = out.find(line, at);
      ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << out;
      at = found + line.size();
    }
    // The text "[headless] shortcut" rules out a registered shortcut whatever its keys, yet does
    // not match the "[tovane] global shortcut" line that the refused row expects.
    EXPECT_EQ(out.find(r.absent), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace tovane
