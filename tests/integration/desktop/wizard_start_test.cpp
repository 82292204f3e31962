// The real program on a fresh home: the bundled (stand-in) engine is started before the window,
// and the setup wizard's first screen asks that engine what this computer can run.

#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop/desktop_run.hpp"
#include "desktop/desktop_test.hpp"
#include "engine/engine_kit.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;

class WizardStart : public kit::desktop_test {};

TEST_F(WizardStart, FreshHomeStartsTheEngineAndTheWizardDiscoversThroughIt) {
  kit::desktop_run program(home_, {.name = "wizard-start"});

  const auto w = program.window();
  ASSERT_TRUE(w) << program.output();
  EXPECT_EQ(w->width, 1040);
  EXPECT_FALSE(w->decorated);

  const auto engine = program.engine_url();
  ASSERT_TRUE(engine) << program.output();
  EXPECT_EQ(*engine, "http://127.0.0.1:8765");
  const auto runs = program.engine_runs();
  ASSERT_EQ(runs.size(), 1u) << "the engine is started once, at launch";
  EXPECT_EQ(runs[0]["env"].value("TOVANE_AUTH_MODE", ""), "local");
  EXPECT_EQ(runs[0]["env"].value("TOVANE_DATA", ""), (home_.app_dir() / "data").string());

  for (const std::string path : {"/api/setup/recommendations", "/api/setup/bundle-manifest"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(kit::wait_for([&] { return kit::page_requested(program.engine_requests(), path); }, 120s))
        << program.output();
  }
  EXPECT_TRUE(program.wait_until_painted("first-screen", 16)) << "the wizard did not paint";
}

}  // namespace
}  // namespace tovane
