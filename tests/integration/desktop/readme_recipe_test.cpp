// The README's recipe for trying the program without an engine, followed as written: the fake
// engine started by its first line, the settings written by its shell lines, the program started
// with the variables of its last line. The setup wizard then opens as a fresh setup, asks that
// engine what this computer can run, and leaves setup unfinished.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/desktop_run.hpp"
#include "desktop/desktop_test.hpp"
#include "engine/engine_kit.hpp"
#include "platform/process.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;

struct recipe {
  std::vector<std::string> engine_words;                          // the fake engine's command, without the trailing '&'
  std::string setting_lines;                                      // the lines between the engine and the program
  std::map<std::string, std::optional<std::string>> program_env;  // NAME=VALUE words before scripts/run
};

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line.substr(0, line.find('#')));
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The shell block of the README's section "Trying the program without an engine".
std::optional<recipe> readme_recipe() {
  const std::string readme = kit::read_text(TOVANE_README);
  const auto section = readme.find("## Trying the program without an engine");
  if (section == std::string::npos) return std::nullopt;
  const auto open = readme.find("```sh\n", section);
  if (open == std::string::npos) return std::nullopt;
  const auto body = open + 6;
  const auto close = readme.find("```", body);
  if (close == std::string::npos) return std::nullopt;
  std::istringstream lines(readme.substr(body, close - body));
  recipe r;
  bool program_seen = false;
  for (std::string line; std::getline(lines, line);) {
    auto words = words_of(line);
    if (r.engine_words.empty() && !words.empty() && words[0] == "node") {
      if (words.back() == "&") words.pop_back();
      r.engine_words = words;
    } else if (line.find("scripts/run") != std::string::npos) {
      for (const auto& w : words) {
        const auto eq = w.find('=');
        if (w == "scripts/run" || eq == std::string::npos) break;
        r.program_env[w.substr(0, eq)] = w.substr(eq + 1);
      }
      program_seen = true;
    } else {
      r.setting_lines += line + "\n";
    }
  }
  if (r.engine_words.size() < 2 || !program_seen) return std::nullopt;
  return r;
}

std::optional<std::string> port_of(const std::vector<std::string>& words) {
  for (std::size_t i = 0; i + 1 < words.size(); ++i)
    if (words[i] == "--port") return words[i + 1];
  return std::nullopt;
}

class ReadmeRecipe : public kit::desktop_test {};

TEST_F(ReadmeRecipe, TheFakeEngineAndATryProfileOpenAFreshSetupThatAsksThatEngine) {
  const auto steps = readme_recipe();
  ASSERT_TRUE(steps) << "the README has no recipe of the expected shape";
  const auto port = port_of(steps->engine_words);
  ASSERT_TRUE(port) << "the recipe's engine line names no port";

  // The engine line, run from the repository's root as the README's commands are.
  platform::spawn_options engine;
  engine.program = TOVANE_NODE_EXECUTABLE;
  engine.args.assign(steps->engine_words.begin() + 1, steps->engine_words.end());
  engine.cwd = TOVANE_SOURCE_ROOT;
  engine.log_file = home_.path("fake-engine.log");
  auto fake_engine = platform::spawn(engine);
  ASSERT_TRUE(fake_engine) << fake_engine.error();
  const std::string engine_url = "http://127.0.0.1:" + *port;
  ASSERT_TRUE(kit::wait_until_answers(engine_url, 60s)) << kit::read_text(home_.path("fake-engine.log"));

  // The settings lines, in a shell whose HOME and XDG folders are the test's home.
  platform::spawn_options settings;
  settings.program = "bash";
  settings.args = {"-euc", steps->setting_lines};
  settings.cwd = TOVANE_SOURCE_ROOT;
  const auto written = platform::run_captured(settings, 60s);
  ASSERT_TRUE(written) << written.error();
  ASSERT_EQ(written->exit_code, 0) << written->err;

  kit::desktop_run program(home_, {.bundled_engine = false, .env = steps->program_env, .name = "readme-recipe"});
  const auto w = program.window();
  ASSERT_TRUE(w) << program.output();
  EXPECT_EQ(w->width, 1040) << "not the setup window";
  EXPECT_FALSE(w->decorated);

  EXPECT_TRUE(kit::wait_for(
      [&] { return kit::page_requested(kit::fake_engine_log(engine_url), "/api/setup/recommendations"); }, 120s))
      << "the wizard did not ask the fake engine\n"
      << program.output();
  EXPECT_TRUE(program.wait_until_painted("wizard", 16)) << "the wizard did not paint";
  EXPECT_NE(program.output().find("main window built: setup/index.html"), std::string::npos) << program.output();

  // The wizard waits for the user: setup is not marked done behind their back.
  const auto profile = steps->program_env.find("TOVANE_DESKTOP_PROFILE");
  const auto config_file = profile == steps->program_env.end() || !profile->second
                               ? home_.app_dir() / "config.json"
                               : home_.app_dir() / "profiles" / *profile->second / "config.json";
  const auto config = json::value::parse(kit::read_text(config_file), nullptr, false);
  ASSERT_TRUE(config.is_object()) << kit::read_text(config_file);
  EXPECT_TRUE(config.value("setup_completed", json::value()).is_null()) << config.dump();
  EXPECT_EQ(config.value("managed_engine", true), false);
}

}  // namespace
}  // namespace tovane
