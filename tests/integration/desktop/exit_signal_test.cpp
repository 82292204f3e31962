// The real program ended by a signal, as a logout or a Ctrl+C in its terminal ends it: it takes its
// ordinary exit path, which stops the engine and the Ollama daemon it started, and no child of it
// survives.

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>

#include <fstream>
#include <string>

#include "desktop/desktop_run.hpp"
#include "desktop/desktop_test.hpp"
#include "ollama/ollama_standins.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;

// Whether the process has ended: no such process, or one that only waits to be reaped by its new parent.
bool ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const auto after_name = text.rfind(')');
  return after_name != std::string::npos && after_name + 2 < text.size() && text[after_name + 2] == 'Z';
}

class ExitSignal : public kit::desktop_test, public testing::WithParamInterface<int> {};

TEST_P(ExitSignal, EndsTheProgramThroughItsExitPathAndNoChildSurvives) {
  const int signo = GetParam();
  kit::ollama_standins standins(home_.path("standins"));
  standins.install_ollama(home_.path("data/ai.tovane.desktop/ollama/bin/ollama.exe"), {.port = 11434});
  kit::desktop_run program(home_, {.config_json = kit::completed_setup_config(true, {{"ollama_managed", true}}),
                                   .name = std::string("exit-signal-") + sigabbrev_np(signo)});

  // Both children run: the engine answers and the Ollama daemon was started once.
  ASSERT_TRUE(program.engine_url()) << program.output();
  ASSERT_TRUE(kit::wait_for([&] { return standins.ollama_runs().size() == 1; }, 120s)) << program.output();
  const auto engine_runs = program.engine_runs();
  ASSERT_EQ(engine_runs.size(), 1u);
  const int engine_pid = engine_runs[0].value("pid", 0);
  const int ollama_pid = standins.ollama_runs()[0].value("pid", 0);
  ASSERT_GT(engine_pid, 0);
  ASSERT_GT(ollama_pid, 0);
  ASSERT_TRUE(program.window()) << program.output();

  ASSERT_TRUE(program.send_signal(signo));
  ASSERT_TRUE(kit::wait_for([&] { return !program.running(); }, 60s)) << "the program did not end\n"
                                                                      << program.output();
  EXPECT_EQ(program.exit_code(), 0) << "the signal ended the program, not its exit path\n" << program.output();
  EXPECT_TRUE(kit::wait_for([&] { return ended(engine_pid); }, 30s)) << "the engine " << engine_pid << " survived";
  EXPECT_TRUE(kit::wait_for([&] { return ended(ollama_pid); }, 30s)) << "Ollama " << ollama_pid << " survived";
}

INSTANTIATE_TEST_SUITE_P(Signals, ExitSignal, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
}  // namespace tovane
