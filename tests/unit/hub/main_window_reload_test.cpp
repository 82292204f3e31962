/*
 * Checks which pages count as the main window showing the local engine, and that just those are
 * navigated again. The first test pins the two text forms involved: origin_text for the page on
 * screen and base_text for the configured address. The fixture's tests then save an engine
 * address, open a headless window and count the navigator calls. Each row saves its address before
 * the step runs, because the step is handed the app and a navigator but no address.
 */
#include "hub/main_window_reload.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "../framework/headless_fixture.hpp"
#include "app/test_app.hpp"
#include "config/config_file.hpp"
#include "home/temp_home.hpp"
#include "net/run_sync.hpp"

namespace tovane::hub {
namespace {

TEST(origin_text, keeps_scheme_host_and_port_with_the_schemes_default_port) {
  struct row {
    std::string url;
    std::optional<std::string> origin;
  };
  const std::vector<row> rows = {
      {"http://localhost:8765/chat/3?x=1#top", "http://127.0.0.1:8765"},
      {"http://127.0.0.1/", "http://127.0.0.1:80"},
      {"HTTP://LOCALHOST:80/", "http://127.0.0.1:80"},
      {"https://user:pw@team.example/", "https://team.example:443"},
      {"wss://h:9/", "wss://h:9"},
      {"ws://h/", "ws://h:80"},
      {"ftp://h/f", "ftp://h:21"},
      {"http://[::1]:8765/", "http://[::1]:8765"},
      {"tovane-app://localhost/index.html", "tovane-app://127.0.0.1:0"},
      {"about:blank", "about://:0"},
      {"", std::nullopt},
      {"/index.html", std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.url);
    EXPECT_EQ(origin_text(r.url), r.origin);
  }
  EXPECT_EQ(base_text("http://localhost:8765///"), "http://127.0.0.1:8765");
  EXPECT_EQ(base_text("http://127.0.0.1:8765"), "http://127.0.0.1:8765");
}

class reload_after_join : public ::testing::Test {
 protected:
  // A failed ASSERT in here leaves this helper but not the calling test, which goes on with its
  // next line.
  void engine_url(std::string url) {
    config::AppConfig cfg;
    cfg.engine_url = std::move(url);
    ASSERT_TRUE(config::save_config(cfg));
  }
  // Runs the step with a navigator that records its calls; answers how many there were.
  int reload(framework::app& app) {
    std::atomic<int> calls{0};
    // The call is counted before the failure is returned, so the number tells attempts and not
    // successful loads.
    engine_navigator navigate = [&](framework::application&) -> tovane::result<void> {
      ++calls;
      return tovane::fail("main window missing");
    };
    kit::run_sync(app.executor(), reload_main_after_join(app, navigate));
    return calls;
  }

  kit::temp_home home_;
};

TEST_F(reload_after_join, only_a_main_window_on_the_local_engine_is_reloaded) {
  struct row {
    const char* name;
    std::string engine;
    std::string label;
    std::string shown;
    bool reloaded;
  };
  const std::vector<row> rows = {
      {"localhost page with a path and a fragment", "http://127.0.0.1:8765/", "main",
       "http://localhost:8765/chat/7#end", true},
      {"no port shown, default port configured", "http://127.0.0.1:80", "main", "http://127.0.0.1/", true},
      {"https on its default port", "https://localhost:443//", "main", "https://127.0.0.1/x", true},
      {"configured without a port stays apart from the default port", "http://127.0.0.1", "main",
       "http://127.0.0.1/", false},
      {"the boot page", "http://127.0.0.1:8765", "main", framework::app_url("index.html"), false},
      {"the setup wizard", "http://127.0.0.1:8765", "main", framework::app_url("setup/index.html"), false},
      {"a page of the team proxy", "http://127.0.0.1:8765", "main", "http://127.0.0.1:51000/", false},
      {"another scheme on the same host and port", "http://127.0.0.1:8765", "main", "https://127.0.0.1:8765/",
       false},
      {"no window main", "http://127.0.0.1:8765", "other", "http://127.0.0.1:8765/", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    engine_url(r.engine);
    // A new shell for each row keeps the previous row's window out of the lookup.
    test::headless_app shell;
    ASSERT_TRUE(shell.open(r.label, r.shown));
    EXPECT_EQ(reload(shell.app()), r.reloaded ? 1 : 0);
  }
}

TEST_F(reload_after_join, a_handle_without_windows_reloads_nothing) {
  engine_url("http://127.0.0.1:8765");
  kit::test_app app;
  EXPECT_EQ(kit::run_sync(app.executor(), main_window_url(app)), std::nullopt);
  EXPECT_EQ(reload(app), 0);
}

}  // namespace
}  // namespace tovane::hub
