// The real program under a private X server: which page "main" opens, at which size, with or
// without decorations, and that it paints.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "home/temp_home.hpp"
#include "platform/process.hpp"
#include "platform/process.hpp"
#include "xvfb/xvfb.hpp"

namespace tovane {
namespace {

namespace fs = std::filesystem;

class ProgramWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = kit::xvfb::start().release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "Xvfb is not available";
  }

  // Starts the program in the temp home; its standard error goes to a log file.
  platform::child_process start_program() {
    platform::spawn_options o;
    o.program = TOVANE_PROGRAM;
    o.log_file = home_.path("program.log");
    auto child = platform::spawn(o);
    if (!child) throw std::runtime_error(child.error());
    return std::move(*child);
  }
  // Takes screenshots until one shows more than min_colours colours (the page has painted).
  static bool painted(const std::string& png, int min_colours) {
    for (int i = 0; i < 60; ++i) {
      if (server_->screenshot(png) && kit::png_colour_count(png) > min_colours) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return false;
  }
  std::string program_log() const { return kit::read_text(home_.path("program.log")); }

  static inline kit::xvfb* server_ = nullptr;
  kit::temp_home home_;
};

TEST_F(ProgramWindow, FreshHomeOpensTheUndecoratedSetupWindow) {
  auto program = start_program();
  const auto w = kit::find_window("Tovane", 30000);
  ASSERT_TRUE(w) << program_log();
  EXPECT_EQ(w->width, 1040);
  EXPECT_EQ(w->height, 720);
  EXPECT_FALSE(w->decorated);
  EXPECT_TRUE(painted(kit::artifact_path("program-setup-window.png"), 16)) << "the setup page did not paint";
  EXPECT_NE(program_log().find("[tovane] main window built: setup/index.html (1040x720)"), std::string::npos)
      << program_log();
}

TEST_F(ProgramWindow, CompletedSetupOpensTheDecoratedBootWindow) {
  kit::write_text(home_.app_dir() / "config.json",
                  R"({"setup_completed": "2026-12-01", "last_run_version": "2.1.15", "managed_engine": false,)"
                  R"( "ollama_managed": false, "check_updates": false})");
  auto program = start_program();
  const auto w = kit::find_window("Tovane", 30000);
  ASSERT_TRUE(w) << program_log();
  EXPECT_EQ(w->width, 1280);
  EXPECT_EQ(w->height, 820);
  EXPECT_TRUE(w->decorated);
  EXPECT_TRUE(painted(kit::artifact_path("program-boot-window.png"), 4)) << "the boot page did not paint";
  EXPECT_NE(program_log().find("[tovane] main window built: index.html (1280x820)"), std::string::npos)
      << program_log();
}

}  // namespace
}  // namespace tovane
