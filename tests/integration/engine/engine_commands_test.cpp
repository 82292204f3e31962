// engine_start and engine_stop without a bundled engine: the configured command lines through the
// recording stand-in installed as cmd, and the errors when nothing is configured.

#include <filesystem>

#include <gtest/gtest.h>

#include "app/test_app.hpp"
#include "config/config_file.hpp"
#include "engine/bundled_engine.hpp"
#include "engine/engine_commands.hpp"
#include "engine/engine_runtime.hpp"
#include "engine/launcher.hpp"
#include "home/temp_home.hpp"
#include "net/run_sync.hpp"
#include "standin/standin.hpp"

namespace fs = std::filesystem;
using namespace tovane;
using tovane::json::value;

namespace {

class engine_commands_test : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a bundled
    // engine present.
    ASSERT_FALSE(engine::find_bundled_engine(app_)) << "this test must run without a bundled engine";
    tools_.install({"cmd", "taskkill"});
    home_.set_env("PATH", tools_.path_with_bin());
  }
  void configure(bool managed, std::optional<std::string> start_cmd, std::optional<std::string> stop_cmd) {
    config::AppConfig c;
    c.managed_engine = managed;
    c.start_cmd = std::move(start_cmd);
    c.stop_cmd = std::move(stop_cmd);
    ASSERT_TRUE(config::save_config(c));
  }
  using body = boost::asio::awaitable<framework::command_result> (*)(framework::app&);
  // Blocks until the coroutine has finished, so the recorded runs can be read right after it
  // returns.
  framework::command_result call(body command) { return kit::run_sync(app_.executor(), command(app_)); }

  // Declaration order matters: tools_ takes its directory from home_, and runtime_ refers to state
  // held by app_.
  kit::temp_home home_;
  kit::standin tools_{home_.path("tools")};
  kit::test_app app_;
  engine::EngineRuntime& runtime_ = app_.add_state<engine::EngineRuntime>();
};

// A success becomes a marker text, so an unexpected success fails the comparison instead of
// reading an error that is not there.
value error_of(const framework::command_result& r) { return r ? value("<succeeded>") : r.error(); }

}  // namespace

TEST_F(engine_commands_test, nothing_configured_fails_with_the_commands_own_texts) {
  // The errors are the same whether the engine is managed or not.
  for (const bool managed : {true, false}) {
    SCOPED_TRACE(managed);
    configure(managed, std::nullopt, std::nullopt);
    EXPECT_EQ(error_of(call(engine::engine_start)), "no bundled engine and no start_cmd configured");
    EXPECT_EQ(error_of(call(engine::engine_stop)), "no bundled engine and no stop_cmd configured");
  }
  // Each command reads only its own line.
  configure(true, std::nullopt, "stop-it");
  EXPECT_EQ(error_of(call(engine::engine_start)), "no bundled engine and no start_cmd configured");
  configure(true, "start-it", std::nullopt);
  EXPECT_EQ(error_of(call(engine::engine_stop)), "no bundled engine and no stop_cmd configured");
  EXPECT_TRUE(tools_.runs("cmd").empty());
}

TEST_F(engine_commands_test, a_configured_line_runs_through_cmd_and_its_exit_code_decides) {
  // The error text comes from stderr alone, trimmed at the ends: "boom\r\n" gives "boom", and
  // output on stdout only gives an empty text. The lone byte E9 is not valid UTF-8 and becomes the
  // replacement character EF BF BD.
  struct row {
    const char* name;
    bool managed;
    std::string line;
    kit::standin_reply reply;
    value expected;  // null on success, else the error text
  };
  // clang-format off
  const row rows[] = {
      {"success with text on stderr", true, "engine.exe --serve && echo \"ok\"", {.exit_code = 0, .err = "warning\n"}, nullptr},
      {"failure: stderr without its line break", false, "start", {.exit_code = 1, .err = "boom\r\n"}, "boom"},
      {"failure: stderr trimmed of Unicode space", false, "x", {.exit_code = 2, .err = "\xE2\x80\x83  kapot \n"}, "kapot"},
      {"failure writing only to stdout", false, "x", {.exit_code = 1, .out = "details"}, ""},
      {"failure with invalid UTF-8", false, "x", {.exit_code = 1, .err = "caf\xE9"}, "caf\xEF\xBF\xBD"},
      {"an empty line is still run", false, "", {.exit_code = 0}, nullptr},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    for (const bool start : {true, false}) {
      // Only the line of the command under test is set, so a command reading the other one would
      // fail.
      configure(r.managed, start ? std::optional(r.line) : std::nullopt, start ? std::nullopt : std::optional(r.line));
      tools_.script("cmd", r.reply);
      // Recorded runs add up across rows: the third row's start begins with 4 and must end with 5.
      const std::size_t before = tools_.runs("cmd").size();
      const auto result = call(start ? engine::engine_start : engine::engine_stop);
      if (r.expected.is_null()) {
        ASSERT_TRUE(result) << result.error();
        EXPECT_TRUE(result->is_null());
      } else {
        EXPECT_EQ(error_of(result), r.expected);
      }
      const auto runs = tools_.runs("cmd");
      ASSERT_EQ(runs.size(), before + 1);
      // The first argument is compared with itself, so any program path passes; the configured
      // line must follow "/C" as one unsplit argument, quotes and "&&" included.
      EXPECT_EQ(runs.back()["argv"], value::array({runs.back()["argv"][0], "/C", r.line}));
    }
  }
}

TEST_F(engine_commands_test, a_missing_interpreter_fails_with_the_start_error) {
  home_.set_env("PATH", home_.path("empty").string());
  configure(false, "start", "stop");
  EXPECT_EQ(error_of(call(engine::engine_start)), "No such file or directory (os error 2)");
  EXPECT_EQ(error_of(call(engine::engine_stop)), "No such file or directory (os error 2)");
}

TEST_F(engine_commands_test, the_launcher_without_a_bundled_engine_touches_nothing) {
  // Managed is on, so the refusal comes from the absent program and not from the setting.
  configure(true, std::nullopt, std::nullopt);
  const auto launched = engine::spawn_managed_engine(app_, config::load_config());
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), "bundled engine not found");
  EXPECT_FALSE(fs::exists(home_.app_dir() / "data"));
  EXPECT_FALSE(fs::exists(home_.app_dir() / "desktop-engine.log"));
  EXPECT_FALSE(runtime_.url());

  testing::internal::CaptureStderr();
  engine::start_managed_engine_at_launch(app_, config::load_config());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // not even tried without the program
}
