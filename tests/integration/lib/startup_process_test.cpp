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
#include "platform/process.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;

// One run of the shell on the headless backend, its standard error in a file.
class shell_process {
 public:
  shell_process(const kit::temp_home& home, const std::string& name, std::vector<std::string> args = {},
                std::map<std::string, std::optional<std::string>> env = {})
      : log_(home.path(name + ".log")) {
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
  bool wait_for_output(const std::string& text, std::chrono::milliseconds deadline = 30s) const {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      if (output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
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

  ASSERT_TRUE(first.wait_for_output("[headless] main: event deep-link://new-url")) << first.output();
  const std::string out = first.output();
  EXPECT_NE(out.find("[headless] main: event deep-link://new-url [\"tovane://new-url/join?code=1\"]"), std::string::npos)
      << out;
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

TEST(SecondStart, WithAProfileBothRun) {
  kit::temp_home home;
  home.set_env("TOVANE_DESKTOP_PROFILE", "dev-1");
  shell_process first(home, "first");
  ASSERT_TRUE(first.wait_for_output("[headless] main listens")) << first.output();
  shell_process second(home, "second", {"tovane://new-url"});
  ASSERT_TRUE(second.wait_for_output("[headless] main listens")) << second.output();
  EXPECT_TRUE(first.running());
  EXPECT_TRUE(second.running());
  EXPECT_EQ(first.output().find("deep-link://new-url"), std::string::npos);
}

TEST(StartUp, FailuresEndWithCode101AndTheirLine) {
  kit::temp_home home;
  home.set_env("TOVANE_DESKTOP_PROFILE", std::nullopt);
  const auto open_runtime = home.path("open-runtime");
  std::filesystem::create_directories(open_runtime);
  std::filesystem::permissions(open_runtime, std::filesystem::perms(0755));
  struct row {
    std::string name;
    std::map<std::string, std::optional<std::string>> env;
    std::string line;
  };
  const std::vector<row> rows = {
      {"context", {{"TOVANE_TEST_SHELL_MODE", "context-fails"}},
       "the generated application context failed during creation: bad version text\n"},
      {"thread", {{"TOVANE_TEST_SHELL_MODE", "thread-fails"}}, "unable to create thread with 8MiB stack: "},
      {"build", {{"XDG_RUNTIME_DIR", open_runtime.string()}},
       "error while building Tovane desktop: single-instance: XDG_RUNTIME_DIR: " + open_runtime.string() +
           " is not private to this user\n"},
      {"setup", {{"TOVANE_TEST_SHELL_MODE", "window-fails"}}, "Failed to setup app: no display\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    shell_process shell(home, r.name, {}, r.env);
    EXPECT_EQ(shell.wait(), 101);
    EXPECT_NE(shell.output().find(r.line), std::string::npos) << shell.output();
  }
}

}  // namespace
}  // namespace tovane
