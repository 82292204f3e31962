// The real program from a fresh home through the local setup to its end: the choice, the engine
// screen, the install run against the stand-in engine and an installed Ollama, the assistant, the
// first question skipped, and "Tovane openen" on the done screen, which records the setup in
// "state.json" and turns the setup window into the boot window.

#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop/desktop_run.hpp"
#include "desktop/desktop_test.hpp"
#include "home/temp_home.hpp"
#include "json/reader.hpp"
#include "ollama/ollama_standins.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;

// Where every screen of the wizard has its primary button: the right end of the footer.
constexpr int primary_x = 960;
constexpr int primary_y = 686;

class WizardFinish : public kit::desktop_test {};

// Clicks the primary button until the engine sees the request that the click leads to.
bool press_until(kit::desktop_run& program, const std::string& method, const std::string& path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!program.click(primary_x, primary_y)) return false;
    if (program.wait_for_engine_request(method, path, 20s)) return true;
  }
  return false;
}

std::optional<kit::x_window> main_window() { return kit::find_window("Tovane", 0); }

TEST_F(WizardFinish, OpeningTovaneRecordsTheSetupAndShowsTheBootPageInTheNormalWindow) {
  kit::ollama_standins standins(home_.path("standins"));
  standins.install_ollama(home_.path("data/ai.tovane.desktop/ollama/bin/ollama.exe"), {.port = 11434});
  kit::desktop_run program(home_, {.name = "wizard-finish"});

  const auto first = program.window();
  ASSERT_TRUE(first) << program.output();
  EXPECT_EQ(first->width, 1040);
  EXPECT_EQ(first->height, 720);
  ASSERT_TRUE(program.engine_url()) << program.output();
  ASSERT_TRUE(program.wait_for_engine_request("GET", "/api/v1/models/fit")) << "the wizard did not load its catalogue";
  ASSERT_TRUE(program.wait_until_painted("choice", 16));

  // choice screen "Installeren", then the engine screen's "Verder" starts the run
  ASSERT_TRUE(program.click(primary_x, primary_y));
  ASSERT_TRUE(program.wait_for_steps_done(1)) << "the engine screen did not show\n" << program.output();
  ASSERT_TRUE(press_until(program, "POST", "/api/models/pull")) << program.output();
  // the run ends with the assistant, then shows the assistant screen, whose "Verder" saves its rights
  ASSERT_TRUE(program.wait_for_engine_request("POST", "/api/agents", 120s)) << program.output();
  ASSERT_TRUE(program.wait_for_steps_done(3)) << "the assistant screen did not show\n" << program.output();
  ASSERT_TRUE(press_until(program, "PATCH", "/api/v1/agents/agent-1/worker")) << program.output();
  // the first question is skipped; the done screen shows "Tovane openen"
  ASSERT_TRUE(program.wait_for_steps_done(4)) << "the first question did not show\n" << program.output();
  ASSERT_TRUE(program.click(primary_x, primary_y));
  ASSERT_TRUE(program.wait_for_steps_done(5)) << "the done screen did not show\n" << program.output();
  program.screenshot("done-screen");
  ASSERT_FALSE(program.wait_for_engine_request("GET", "/api/onboarding/recommended-models", 0ms));
  ASSERT_TRUE(program.click(primary_x, primary_y));

  ASSERT_TRUE(kit::wait_for(
      [] {
        const auto w = main_window();
        return w && w->width == 1280 && w->height == 820;
      },
      30s))
      << "the window did not become the boot window\n"
      << program.output();
  // the boot page, not the wizard, asks the engine which models to offer
  EXPECT_TRUE(program.wait_for_engine_request("GET", "/api/onboarding/recommended-models", 30s))
      << "the boot page did not load\n"
      << program.output();
  // the boot page may already have handed the window to the engine's page: either one paints
  EXPECT_TRUE(program.wait_until_painted("boot-window", 16));

  const auto state_file = home_.root() / "home" / ".tovane" / "state.json";
  ASSERT_TRUE(std::filesystem::exists(state_file)) << program.output();
  const auto state = json::parse_strict(kit::read_text(state_file));
  ASSERT_TRUE(state) << kit::read_text(state_file);
  EXPECT_EQ(state->value("version", ""), "2.1.15");
  EXPECT_EQ(state->value("mode", ""), "local");
  EXPECT_EQ((*state)["models"], (json::value{"qwen3:4b", "gemma3:4b"}));
  EXPECT_EQ(state->value("assistant", ""), "agent-1");
  EXPECT_TRUE(program.running()) << "the program ended instead of showing the boot page";
}

}  // namespace
}  // namespace tovane
