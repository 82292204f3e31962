// The real program under a private X server: the boot window's menu bar works from the keyboard
// (F10 opens the first menu, Up wraps to its last item, Exit, which ends the program), the setup
// window has none, and the global shortcut brings a hidden main window back.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "common/skip_or_fail.hpp"
#include "home/temp_home.hpp"
#include "platform/process.hpp"
#include "xvfb/xvfb_suite.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;

class ProgramMenu : public kit::xvfb_suite {
 protected:
  void SetUp() override {
    kit::xvfb_suite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) TOVANE_SKIP_OR_FAIL("xdotool is not installed");
  }

  platform::child_process start_program(const std::string& config) {
    kit::write_text(home_.app_dir() / "config.json", config);
    platform::spawn_options o;
    o.program = TOVANE_PROGRAM;
    o.log_file = home_.path("program.log");
    auto child = platform::spawn(o);
    if (!child) throw std::runtime_error(child.error());
    return std::move(*child);
  }
  std::string program_log() const { return kit::read_text(home_.path("program.log")); }

  static void xdotool(const std::string& args) {
    (void)std::system(("DISPLAY=" + server_->display() + " xdotool " + args + " >/dev/null 2>&1").c_str());
  }
  // Gives the window the keyboard, as a click into it would.
  static void focus(const kit::x_window& w) { xdotool("windowfocus --sync " + w.id); }

  static bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return pred();
  }

  kit::temp_home home_;
};

constexpr const char* boot_config =
    R"({"setup_completed": "1700000000", "last_run_version": "2.1.15", "managed_engine": false,)"
    R"( "ollama_managed": false, "check_updates": false})";
constexpr const char* setup_config = R"({"managed_engine": false, "ollama_managed": false, "check_updates": false})";

TEST_F(ProgramMenu, TheBootWindowsMenuEndsTheProgramThroughExit) {
  auto program = start_program(boot_config);
  const auto w = kit::find_window("Tovane", 30000);
  ASSERT_TRUE(w) << program_log();
  focus(*w);
  xdotool("key --delay 400 F10 Up Return");
  ASSERT_TRUE(wait_until([&] { return !program.running(); }, 20s)) << "the Exit item did not end the program\n"
                                                                   << program_log();
  EXPECT_EQ(program.wait(), 0);
}

TEST_F(ProgramMenu, TheSetupWindowHasNoMenuAndTheShortcutBringsItBack) {
  auto program = start_program(setup_config);
  const auto w = kit::find_window("Tovane", 30000);
  ASSERT_TRUE(w) << program_log();
  focus(*w);
  // The same keys that end the program from the boot window's menu.
  xdotool("key --delay 400 F10 Up Return");
  // The window is taken off the screen; the shortcut, handled after the keys above, maps it again.
  xdotool("windowunmap --sync " + w->id);
  ASSERT_FALSE(kit::find_window("Tovane", 500)) << "the window is still visible";
  xdotool("key ctrl+alt+space");
  const auto back = kit::find_window("Tovane", 20000);
  ASSERT_TRUE(back) << "the global shortcut did not show the window\n" << program_log();
  EXPECT_EQ(back->id, w->id);
  EXPECT_TRUE(program.running()) << "the setup window has a menu that ended the program\n" << program_log();
  EXPECT_EQ(program_log().find("global shortcut"), std::string::npos) << program_log();
}

}  // namespace
}  // namespace tovane
