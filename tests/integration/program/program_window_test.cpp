// The real program under a private X server: which page "main" opens, at which size, with or
// without decorations, and that it paints.

#include <gtest/gtest.h>

#include "desktop/desktop_run.hpp"
#include "xvfb/xvfb_suite.hpp"

namespace tovane {
namespace {

class ProgramWindow : public kit::xvfb_suite {
 protected:
  kit::temp_home home_;
};

TEST_F(ProgramWindow, FreshHomeOpensTheUndecoratedSetupWindow) {
  kit::desktop_run program(home_, {.bundled_engine = false, .name = "program-setup"});
  const auto w = program.window();
  ASSERT_TRUE(w) << program.output();
  EXPECT_EQ(w->width, 1040);
  EXPECT_EQ(w->height, 720);
  EXPECT_FALSE(w->decorated);
  EXPECT_TRUE(program.wait_until_painted("window", 16)) << "the setup page did not paint";
  EXPECT_NE(program.output().find("[tovane] main window built: setup/index.html (1040x720)"), std::string::npos)
      << program.output();
}

TEST_F(ProgramWindow, TheSetupPagesOwnCloseControlEndsTheProgram) {
  kit::desktop_run program(home_, {.bundled_engine = false, .name = "program-close-control"});
  ASSERT_TRUE(program.window()) << program.output();
  ASSERT_TRUE(program.wait_until_painted("window", 16)) << "the setup page did not paint";
  // The "×" control at the right end of the page's title bar (44 x 38 px), inside its drag region;
  // pressed again while the page may still be attaching its handlers.
  for (int press = 0; press < 10 && program.running(); ++press) {
    ASSERT_TRUE(program.click(1040 - 22, 19));
    kit::wait_for([&] { return !program.running(); }, std::chrono::seconds(3));
  }
  EXPECT_FALSE(program.running()) << program.output();
  EXPECT_EQ(program.exit_code(), 0) << program.output();
}

TEST_F(ProgramWindow, CompletedSetupOpensTheDecoratedBootWindow) {
  kit::desktop_run program(
      home_, {.config_json = kit::completed_setup_config(false), .bundled_engine = false, .name = "program-boot"});
  const auto w = program.window();
  ASSERT_TRUE(w) << program.output();
  EXPECT_EQ(w->width, 1280);
  EXPECT_EQ(w->height, 820);
  EXPECT_TRUE(w->decorated);
  EXPECT_TRUE(program.wait_until_painted("window", 4)) << "the boot page did not paint";
  EXPECT_NE(program.output().find("[tovane] main window built: index.html (1280x820)"), std::string::npos)
      << program.output();
}

TEST_F(ProgramWindow, ClosingTheWindowEndsTheProgram) {
  kit::desktop_run program(home_, {.bundled_engine = false, .name = "program-close"});
  ASSERT_TRUE(program.window()) << program.output();
  EXPECT_TRUE(program.close()) << program.output();
  EXPECT_EQ(program.exit_code(), 0) << program.output();
}

}  // namespace
}  // namespace tovane
