// The effective and local engine URL rules and their commands.

#include <gtest/gtest.h>

#include "app/test_app.hpp"
#include "config/config_file.hpp"
#include "engine/engine_commands.hpp"
#include "engine/engine_runtime.hpp"
#include "engine/engine_urls.hpp"
#include "home/temp_home.hpp"

using namespace tovane;
using namespace tovane::engine;

namespace {

// The tests set up to three sources of the engine URL: the saved config, the URL of a started
// engine, and a route override. They then read the result through the two commands, which look the
// sources up again on every call.
class engine_urls_test : public ::testing::Test {
 protected:
  void configure(std::string engine_url) {
    config::AppConfig c;
    c.engine_url = std::move(engine_url);
    ASSERT_TRUE(config::save_config(c));
  }
  // The override stands for the team proxy; nullopt takes it away again.
  void set_proxy(std::optional<std::string> url) { runtime_.set_route_override(std::move(url)); }
  // A failed command fails the test but gives "", so the result is not dereferenced without a
  // value.
  std::string command_text(framework::command_result r) {
    EXPECT_TRUE(r);
    return r ? r->get<std::string>() : "";
  }

  kit::temp_home home_;
  kit::test_app app_;
  EngineRuntime& runtime_ = app_.add_state<EngineRuntime>();
};

}  // namespace

// Sources are added one by one from the weakest to the strongest and then removed, so each step
// shows both who wins and what comes back.
TEST_F(engine_urls_test, effective_url_prefers_the_team_proxy_then_the_started_engine_then_the_setting) {
  configure("http://localhost:9000/");
  EXPECT_EQ(command_text(engine_url(app_)), "http://localhost:9000/");
  EXPECT_EQ(command_text(engine_url_local(app_)), "http://localhost:9000/");

  runtime_.set_url("http://127.0.0.1:9001");
  EXPECT_EQ(command_text(engine_url(app_)), "http://127.0.0.1:9001");
  EXPECT_EQ(command_text(engine_url_local(app_)), "http://127.0.0.1:9001");

  set_proxy("http://127.0.0.1:40123");
  EXPECT_EQ(command_text(engine_url(app_)), "http://127.0.0.1:40123");
  // The second argument is the configured URL to fall back on, and it is not used while an
  // override is set.
  EXPECT_EQ(effective_engine_url(app_, "ignored"), "http://127.0.0.1:40123");
  // The local URL never follows the team proxy.
  EXPECT_EQ(command_text(engine_url_local(app_)), "http://127.0.0.1:9001");

  // The started engine stopped: both fall back to the setting (the proxy still wins for the effective one).
  runtime_.set_url(std::nullopt);
  EXPECT_EQ(command_text(engine_url_local(app_)), "http://localhost:9000/");
  set_proxy(std::nullopt);
  EXPECT_EQ(command_text(engine_url(app_)), "http://localhost:9000/");
}

// The first two checks must run before configure, while no config file exists. A saved empty URL
// is a choice of its own and is not replaced by the default.
TEST_F(engine_urls_test, an_empty_setting_gives_empty_urls_and_a_missing_config_the_default) {
  EXPECT_EQ(command_text(engine_url(app_)), "http://localhost:8765");
  EXPECT_EQ(command_text(engine_url_local(app_)), "http://localhost:8765");
  configure("");
  EXPECT_EQ(command_text(engine_url(app_)), "");
  EXPECT_EQ(command_text(engine_url_local(app_)), "");
}

// No EngineRuntime is added to this app, so both functions must cope with the missing state
// instead of requiring it.
TEST(engine_urls_without_states, fall_back_to_the_setting) {
  kit::temp_home home;
  kit::test_app app;
  EXPECT_EQ(effective_engine_url(app, "http://x:1"), "http://x:1");
  EXPECT_EQ(local_engine_url(app), "http://localhost:8765");
}
