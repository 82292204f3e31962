/*
 * Checks the status reply, which joins two independent sources: the stored configuration gives
 * mode, server and own, while the TeamRuntime of the app gives proxy_url and on_backup. The
 * fixture writes the first with store and publishes the second with run_proxy, so a test can set
 * them apart or let them disagree. A missing part reads as null or false, and neither an absent
 * nor an unreadable config makes the call fail.
 */
#include "hub/proxy/team_status.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "app/test_app.hpp"
#include "config/config_file.hpp"
#include "home/temp_home.hpp"
#include "hub/proxy/team_runtime.hpp"
#include "json/writer.hpp"

namespace tovane::hub {
namespace {

config::ServerEntry team_server(std::string id, std::string name, bool own = false,
                                std::optional<std::string> device_id = std::nullopt) {
  return {std::move(id),        std::move(name), "https://team.example:8443", std::string(64, 'c'), own,
          std::move(device_id), "member"};
}

json::value as_json(const config::ServerEntry& e) { return config::to_json(e); }

class team_status_command : public ::testing::Test {
 protected:
  // Replaces the whole stored configuration, since it starts from a fresh AppConfig; nothing from
  // an earlier call in the same test survives.
  void store(std::vector<config::ServerEntry> servers, std::optional<std::string> active) {
    config::AppConfig cfg;
    cfg.servers = std::move(servers);
    cfg.active_server = std::move(active);
    ASSERT_TRUE(config::save_config(cfg));
  }
  // A proxy as a run of the team runtime publishes it.
  std::shared_ptr<ProxyState> run_proxy(unsigned short port) {
    // The caller gets the same object that the runtime holds, so a later write_failover on it
    // shows up in the next status reply.
    auto state = std::make_shared<ProxyState>(
        Upstream{"T", "https://team.example:8443", std::string(64, 'c'), "key", std::nullopt}, "http://localhost:8765",
        nullptr);
    team_.exchange_run({"http://127.0.0.1:" + std::to_string(port), state, std::make_shared<task_list>()});
    return state;
  }

  kit::temp_home home_;
  kit::test_app app_;
  // Must stay below app_, because members are built in declaration order and this reference is
  // taken from app_.
  TeamRuntime& team_ = app_.add_state<TeamRuntime>();
};

TEST_F(team_status_command, answers_the_five_keys_in_order_for_each_configuration) {
  const auto joined = team_server("0123456789ab", "Kantoor", false, "dev-7");
  const auto own = team_server("fedcba987654", "Deze machine", true);
  // server and own are the expected replies, with null where no entry should be found.
  struct row {
    const char* name;
    std::vector<config::ServerEntry> servers;
    std::optional<std::string> active;
    json::value server, own;
  };
  const auto first_own = team_server("own-1", "Eerste", true);
  const auto second_own = team_server("own-2", "Tweede", true);
  const auto twin_a = team_server("0123456789ab", "Eerste");
  const auto twin_b = team_server("0123456789ab", "Tweede");
  // The active id is matched exactly, so another letter case or a leading blank finds nothing.
  // With duplicate ids or several own entries the first in stored order wins. The own key does not
  // depend on the active id: an own entry appears there even when another entry, or none, is
  // active.
  const std::vector<row> rows = {
      {"active entry with device id", {joined}, "0123456789ab", as_json(joined), nullptr},
      {"active id names no entry", {joined}, "ffffffffffff", nullptr, nullptr},
      {"first of two entries with the active id", {twin_a, twin_b}, "0123456789ab", as_json(twin_a), nullptr},
      {"own entry beside a different active one", {own, joined}, "0123456789ab", as_json(joined), as_json(own)},
      {"active entry that is own is under both keys", {joined, own}, "fedcba987654", as_json(own), as_json(own)},
      {"first of several own entries", {joined, first_own, second_own}, std::nullopt, nullptr, as_json(first_own)},
      {"case differs", {joined}, "0123456789AB", nullptr, nullptr},
      {"surrounding blank", {joined}, " 0123456789ab", nullptr, nullptr},
      {"empty active id", {joined}, "", nullptr, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    store(r.servers, r.active);
    const json::value reply = team_status(app_);
    json::value expected = json::value::object();
    // The mode follows from whether the active id found an entry, not from whether one was set:
    // "ffffffffffff" is set but names nothing, so the answer is local.
    expected["mode"] = r.server.is_null() ? "local" : "team";
    expected["server"] = r.server;
    expected["own"] = r.own;
    expected["proxy_url"] = nullptr;
    expected["on_backup"] = false;
    // The exact text fixes the member order.
    EXPECT_EQ(json::write_compact(reply), json::write_compact(expected));
  }
  // The expectations above are built with to_json itself, so its text is pinned here once against
  // a literal.
  EXPECT_EQ(json::write_compact(as_json(joined)),
            R"({"id":"0123456789ab","name":"Kantoor","url":"https://team.example:8443","cert_fp":")" +
                std::string(64, 'c') + R"(","own":false,"device_id":"dev-7","role":"member"})");
  EXPECT_EQ(as_json(own)["device_id"], nullptr);
}

TEST_F(team_status_command, without_config_or_proxy_is_local_and_empty) {
  EXPECT_EQ(json::write_compact(team_status(app_)),
            R"({"mode":"local","server":null,"own":null,"proxy_url":null,"on_backup":false})");
  // Asking for the status must not create a default config as a side effect.
  EXPECT_FALSE(std::filesystem::exists(home_.app_dir() / "config.json"));
}

TEST_F(team_status_command, follows_the_running_proxy_its_failover_and_its_stop) {
  store({team_server("0123456789ab", "Kantoor")}, "0123456789ab");
  auto state = run_proxy(45123);
  json::value reply = team_status(app_);
  EXPECT_EQ(reply["mode"], "team");
  EXPECT_EQ(reply["proxy_url"], "http://127.0.0.1:45123");
  EXPECT_EQ(reply["on_backup"], false);

  state->write_failover({3, true}, [](bool) {});
  EXPECT_EQ(team_status(app_)["on_backup"], true);

  // A proxy that still runs while the stored active server names no entry.
  store({}, "0123456789ab");
  reply = team_status(app_);
  // The mode has fallen back with the config, yet the proxy is still reported until
  // stop_team_proxy empties the runtime.
  EXPECT_EQ(reply["mode"], "local");
  EXPECT_EQ(reply["proxy_url"], "http://127.0.0.1:45123");

  stop_team_proxy(app_);
  reply = team_status(app_);
  EXPECT_EQ(reply["proxy_url"], nullptr);
  EXPECT_EQ(reply["on_backup"], false);
}

TEST_F(team_status_command, an_unreadable_config_reads_as_local_while_the_runtime_still_shows) {
  kit::write_text(home_.app_dir() / "config.json", "{not json");
  run_proxy(40001);
  const json::value reply = team_status(app_);
  EXPECT_EQ(reply["mode"], "local");
  EXPECT_EQ(reply["server"], nullptr);
  EXPECT_EQ(reply["proxy_url"], "http://127.0.0.1:40001");
  // The broken text must still be there afterwards, so that reading the status does not overwrite
  // what a user could still repair.
  EXPECT_EQ(kit::read_text(home_.app_dir() / "config.json"), "{not json");
}

TEST(team_status_without_runtime, answers_no_proxy_and_team_proxy_url_is_absent) {
  // No TeamRuntime is added to this app, so the lookup itself comes up empty, unlike in the
  // fixture, where a runtime exists but may hold no run.
  kit::temp_home home;
  kit::test_app app;
  const json::value reply = team_status(app);
  EXPECT_EQ(reply["proxy_url"], nullptr);
  EXPECT_EQ(reply["on_backup"], false);
  EXPECT_EQ(team_proxy_url(app), std::nullopt);
}

}  // namespace
}  // namespace tovane::hub
