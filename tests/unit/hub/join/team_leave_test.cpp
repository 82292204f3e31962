#include "hub/join/team_leave.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "app/test_app.hpp"
#include "config/config_file.hpp"
#include "home/temp_home.hpp"
#include "hub/hub_keys.hpp"
#include "hub/own_server/server_activation.hpp"
#include "hub/proxy/team_runtime.hpp"
#include "net/run_sync.hpp"
#include "platform/file_io.hpp"

namespace tovane::hub {
namespace {

namespace fs = std::filesystem;

config::ServerEntry entry(std::string id, bool own = false) {
  return {std::move(id), "S", "https://team.example", std::string(64, 'a'), own, std::nullopt, "member"};
}

class team_leave_command : public ::testing::Test {
 protected:
  void SetUp() override { start_proxy(); }

  void start_proxy() {
    task_ = std::make_shared<task_list>();
    team_.exchange_run(
        {"http://127.0.0.1:41000",
         std::make_shared<ProxyState>(Upstream{"S", "https://team.example", std::string(64, 'a'), "k", std::nullopt},
                                      std::nullopt, nullptr),
         task_});
  }
  void store(std::vector<config::ServerEntry> servers, std::optional<std::string> active, bool own_member_off = false) {
    config::AppConfig cfg;
    cfg.servers = std::move(servers);
    cfg.active_server = std::move(active);
    cfg.own_member_off = own_member_off;
    cfg.engine_url = "http://127.0.0.1:9999";
    ASSERT_TRUE(config::save_config(cfg));
  }
  framework::command_result leave() { return kit::run_sync(app_.executor(), team_leave(app_)); }
  bool proxy_stopped() const {
    return task_->cancelled() && team_.proxy_url() == std::nullopt && team_.proxy_state() == nullptr;
  }
  fs::path file(const char* name) const { return home_.app_dir() / name; }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& e : config::load_config().servers) out.push_back(e.id + (e.own ? "+own" : ""));
    return out;
  }

  kit::temp_home home_;
  kit::test_app app_;
  TeamRuntime& team_ = app_.add_state<TeamRuntime>();
  std::shared_ptr<task_list> task_;
};

TEST_F(team_leave_command, forgets_the_left_server_by_its_exact_id) {
  struct row {
    const char* name;
    std::vector<config::ServerEntry> servers;
    std::string active;
    std::vector<std::string> ids_after;
    bool own_member_off;
  };
  // clang-format off
  const std::vector<row> rows = {
      {"joined server", {entry("0123456789ab"), entry("bbbbbbbbbbbb")}, "0123456789ab", {"bbbbbbbbbbbb"}, false},
      {"own membership", {entry("me-0123456789ab", true)}, "me-0123456789ab", {"me-0123456789ab+own"}, true},
      {"bare me- prefix", {entry("me-")}, "me-", {}, true},
      {"two bytes me", {entry("me")}, "me", {}, false},
      {"me- further in", {entry("xme-abc")}, "xme-abc", {}, false},
      {"own twin stays", {entry("0123456789ab", true), entry("0123456789ab")}, "0123456789ab",
       {"0123456789ab+own"}, false},
      {"id naming no entry", {entry("bbbbbbbbbbbb")}, "0123456789ab", {"bbbbbbbbbbbb"}, false},
      {"case differs keeps the entry", {entry("ABC")}, "abc", {"ABC"}, false},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    start_proxy();
    store(r.servers, r.active);
    ASSERT_TRUE(save_hub_keys({{r.active, "left-key"}, {"bbbbbbbbbbbb", "other"}, {"ABC", "upper"}}));
    const auto answer = leave();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, nullptr);
    const auto cfg = config::load_config();
    EXPECT_EQ(cfg.active_server, std::nullopt);
    EXPECT_EQ(cfg.own_member_off, r.own_member_off);
    EXPECT_EQ(cfg.engine_url, "http://127.0.0.1:9999");
    EXPECT_EQ(ids(), r.ids_after);
    const hub_key_map expected_keys = {{"bbbbbbbbbbbb", "other"}, {"ABC", "upper"}};
    EXPECT_EQ(load_hub_keys(), expected_keys);
    EXPECT_TRUE(proxy_stopped());
  }
}

TEST_F(team_leave_command, never_clears_own_member_off_that_was_set) {
  store({entry("0123456789ab")}, "0123456789ab", true);
  ASSERT_TRUE(leave());
  EXPECT_TRUE(config::load_config().own_member_off);
}

TEST_F(team_leave_command, without_an_active_server_only_rewrites_config_and_stops_the_proxy) {
  // The keys file is not even read: an unusable one stays as it was.
  kit::write_text(file("hub-keys.json"), "not keys");
  for (const bool had_config : {false, true}) {
    SCOPED_TRACE(had_config);
    start_proxy();
    if (had_config) store({entry("0123456789ab", true)}, std::nullopt, false);
    const auto answer = leave();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(fs::exists(file("config.json")));
    EXPECT_EQ(ids(), had_config ? std::vector<std::string>{"0123456789ab+own"} : std::vector<std::string>{});
    EXPECT_EQ(kit::read_text(file("hub-keys.json")), "not keys");
    EXPECT_TRUE(proxy_stopped());
  }
}

TEST_F(team_leave_command, a_key_file_that_cannot_be_read_ends_it_before_config_changes) {
  store({entry("0123456789ab")}, "0123456789ab");
  const std::string config_before = kit::read_text(file("config.json"));
  fs::create_directories(file("hub-keys.json"));
  const auto read_error = platform::read_file(file("hub-keys.json")).error().text;
  const auto answer = leave();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), read_error);
  EXPECT_EQ(kit::read_text(file("config.json")), config_before);
  EXPECT_FALSE(task_->cancelled());
  EXPECT_EQ(team_.proxy_url(), "http://127.0.0.1:41000");
}

TEST_F(team_leave_command, a_config_that_cannot_be_read_is_answered_and_nothing_is_written) {
  ASSERT_TRUE(save_hub_keys({{"0123456789ab", "k"}}));
  const std::string keys_before = kit::read_text(file("hub-keys.json"));
  fs::create_directories(file("config.json"));
  const auto read_error = platform::read_file(file("config.json")).error().text;
  const auto answer = leave();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), read_error);
  EXPECT_EQ(kit::read_text(file("hub-keys.json")), keys_before);
  EXPECT_TRUE(fs::is_directory(file("config.json")));
  EXPECT_FALSE(task_->cancelled());
}

TEST_F(team_leave_command, a_config_that_does_not_parse_is_kept_aside_before_the_defaults_are_saved) {
  kit::write_text(file("config.json"), "{broken");
  const auto answer = leave();
  ASSERT_TRUE(answer) << answer.error();
  int kept = 0;
  for (const auto& e : fs::directory_iterator(home_.app_dir()))
    if (e.path().filename().string().starts_with("config.json.unreadable-")) {
      ++kept;
      EXPECT_EQ(kit::read_text(e.path()), "{broken");
    }
  EXPECT_EQ(kept, 1);
  EXPECT_TRUE(proxy_stopped());
}

TEST_F(team_leave_command, an_activation_running_at_the_same_time_loses_nothing_and_loses_no_leave) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    start_proxy();
    store({entry("0123456789ab")}, "0123456789ab");
    ASSERT_TRUE(save_hub_keys({{"0123456789ab", "k"}}));
    std::thread activation([] { ASSERT_TRUE(activate_own_server("server:8443", std::string(64, 'f'))); });
    ASSERT_TRUE(leave_team(app_));
    activation.join();
    const auto cfg = config::load_config();
    EXPECT_EQ(cfg.active_server, std::nullopt);
    EXPECT_EQ(ids(), std::vector<std::string>{std::string(12, 'f') + "+own"});
    EXPECT_TRUE(load_hub_keys().empty());
  }
}

}  // namespace
}  // namespace tovane::hub
