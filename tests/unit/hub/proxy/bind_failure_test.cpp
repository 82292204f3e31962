/*
 * Takes the loopback address away, starts the team runtime, gives the address back and starts it
 * again on the same state. The first start must report its failure in the log and leave no proxy
 * behind; the second must open one.
 */
#include "hub/proxy/team_runtime.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/test_app.hpp"
#include "common/private_namespace.hpp"
#include "common/skip_or_fail.hpp"
#include "config/config_file.hpp"
#include "home/temp_home.hpp"

namespace tovane::hub {
namespace {

// With the loopback address removed no listener can be bound on 127.0.0.1; this needs a private
// network namespace, where removing it touches nothing else.
TEST(team_runtime_bind, a_listener_that_cannot_be_bound_is_logged_leaves_the_runtime_empty_and_the_next_start_retries) {
  if (!kit::in_private_namespace()) TOVANE_SKIP_OR_FAIL("needs a private network namespace");
  kit::temp_home home;
  kit::test_app app;
  auto& team = app.add_state<TeamRuntime>();
  config::AppConfig config;
  config.servers.push_back({"srv-1", "Kantoor", "https://127.0.0.1:9", std::string(64, 'a'), false, {}, "member"});
  config.active_server = "srv-1";
  ASSERT_TRUE(config::save_config(config));

  ASSERT_EQ(std::system("ip addr del 127.0.0.1/8 dev lo"), 0);
  testing::internal::CaptureStderr();
  start_team_runtime(app);
  const std::string log = testing::internal::GetCapturedStderr();
  // The capture of stderr has ended by now, so output of this command stays out of the log. The
  // second start needs the address back.
  ASSERT_EQ(std::system("ip addr add 127.0.0.1/8 dev lo"), 0);
  EXPECT_TRUE(log.starts_with("[tovane] team: kon de lokale proxy niet openen: ")) << log;
  EXPECT_TRUE(log.ends_with("\n"));
  // The first newline is also the last character, so exactly one line was written.
  EXPECT_EQ(log.find('\n'), log.size() - 1);
  EXPECT_EQ(team.proxy_url(), std::nullopt);
  EXPECT_EQ(team.proxy_state(), nullptr);
  EXPECT_EQ(team.exchange_run({}).tasks, nullptr);

  start_team_runtime(app);
  EXPECT_NE(team.proxy_url(), std::nullopt);
  stop_team_proxy(app);
}

}  // namespace
}  // namespace tovane::hub
