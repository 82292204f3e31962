// The health watch with a fast clock: one event per change of reachability, never for a status change.

#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <gtest/gtest.h>

#include "app/test_app.hpp"
#include "common/wait_for.hpp"
#include "config/config_file.hpp"
#include "engine/engine_commands.hpp"
#include "engine/engine_runtime.hpp"
#include "engine/health_watch.hpp"
#include "home/temp_home.hpp"
#include "net/loopback_server.hpp"
#include "net/run_sync.hpp"

using namespace std::chrono_literals;
using namespace tovane;
using tovane::json::value;
using tovane::kit::scripted_reply;

namespace {

// Ten times faster: a cycle every second, probes limited to 200 ms.
constexpr double clock_speed = 10.0;

class health_watch_test : public ::testing::Test {
 protected:
  void SetUp() override {
    config::AppConfig c;
    c.engine_url = server_.base_url() + "/";
    ASSERT_TRUE(config::save_config(c));
  }
  void answer_status(const std::string& status) {
    server_.route("GET", "/api/health", scripted_reply::json(200, value{{"status", status}}));
  }
  void answer_nothing() { server_.route("GET", "/api/health", scripted_reply{.close_without_reply = true}); }
  void start_watch() {
    boost::asio::co_spawn(app_.executor(), engine::watch_engine_status(app_), boost::asio::detached);
  }
  std::vector<value> events() const { return app_.payloads("tovane://engine-status"); }
  bool wait_events(std::size_t n) {
    return kit::wait_for([&] { return events().size() >= n; }, 20s);
  }
  // Lets the watch run `cycles` more probes.
  bool wait_cycles(std::size_t cycles) {
    const std::size_t target = server_.requests_to("/api/health").size() + cycles;
    return server_.wait_for_requests(target, 30s);
  }

  kit::temp_home home_;
  kit::loopback_server server_;
  kit::test_app app_{clock_speed};
  engine::EngineRuntime& runtime_ = app_.add_state<engine::EngineRuntime>();
};

}  // namespace

TEST_F(health_watch_test, emits_only_when_up_changes) {
  answer_status("starting");
  start_watch();
  ASSERT_TRUE(wait_events(1));
  EXPECT_EQ(events()[0], (value{{"up", true}, {"engine_status", "starting"}}));

  // A new status text while the engine keeps answering: no event, but the command shows it.
  answer_status("ok");
  ASSERT_TRUE(wait_cycles(2));
  EXPECT_EQ(events().size(), 1u);
  const auto status = kit::run_sync(app_.executor(), engine::engine_status(app_));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (value{{"up", true}, {"engine_status", "ok"}}));

  answer_nothing();
  ASSERT_TRUE(wait_events(2));
  EXPECT_EQ(events()[1], (value{{"up", false}, {"engine_status", nullptr}}));
  ASSERT_TRUE(wait_cycles(2));
  EXPECT_EQ(events().size(), 2u);

  answer_status("ok");
  ASSERT_TRUE(wait_events(3));
  EXPECT_EQ(events()[2], (value{{"up", true}, {"engine_status", "ok"}}));
  ASSERT_TRUE(wait_cycles(2));
  EXPECT_EQ(events().size(), 3u);
  // The watch's events are compact objects with both keys, in order.
  EXPECT_EQ(events()[2].dump(), R"({"up":true,"engine_status":"ok"})");
}

TEST_F(health_watch_test, an_engine_down_at_launch_is_announced_once) {
  answer_nothing();
  start_watch();
  ASSERT_TRUE(wait_events(1));
  EXPECT_EQ(events()[0], (value{{"up", false}, {"engine_status", nullptr}}));
  ASSERT_TRUE(wait_cycles(3));
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(health_watch_test, a_failed_emission_is_logged_not_sent_again_and_the_watch_goes_on) {
  answer_status("ok");
  app_.fail_emits(1, "no page to tell");
  testing::internal::CaptureStderr();
  start_watch();
  // The engine stays up for two more cycles at least: the change whose emission failed is not sent again.
  const bool cycled = wait_cycles(3);
  answer_nothing();
  const bool down_sent = wait_events(1);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(cycled) << log;
  ASSERT_TRUE(down_sent) << log;
  EXPECT_EQ(events()[0], (value{{"up", false}, {"engine_status", nullptr}}));
  EXPECT_NE(log.find("[tovane] engine status watcher round failed: no page to tell\n"), std::string::npos) << log;
}

TEST_F(health_watch_test, follows_the_team_proxy_and_the_started_engine_at_the_next_cycle) {
  answer_status("ok");
  kit::loopback_server proxy;
  proxy.route("GET", "/api/health", scripted_reply::json(200, value{{"status", "team"}}));
  start_watch();
  ASSERT_TRUE(wait_events(1));

  runtime_.set_route_override(proxy.base_url());
  ASSERT_TRUE(proxy.wait_for_requests(2, 20s));
  // The address changed but the engine stayed up: no event.
  EXPECT_EQ(events().size(), 1u);

  runtime_.set_route_override(std::nullopt);
  runtime_.set_url("http://127.0.0.1:1");  // a started engine that does not answer
  ASSERT_TRUE(wait_events(2));
  EXPECT_EQ(events()[1], (value{{"up", false}, {"engine_status", nullptr}}));
}
