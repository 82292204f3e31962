#pragma once
// A member machine for the compute commands: a temp home whose config names a fake team server as
// the active one (with its key), and a fake engine whose address is the configured engine_url.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/test_app.hpp"
#include "config/config_file.hpp"
#include "home/temp_home.hpp"
#include "hub/hub_keys.hpp"
#include "joined_home/joined_home.hpp"
#include "net/fake_engine_network.hpp"
#include "net/fake_team_server.hpp"
#include "net/run_sync.hpp"

namespace tovane::hub::test {

inline constexpr const char* team_id = "0123456789ab";

class compute_fixture : public ::testing::Test {
 protected:
  void SetUp() override { join(); }

  // Stores the active entry for the fake team server and its key.
  void join(std::optional<std::string> device_id = "dev-1", std::string key = "key-1", std::string engine_suffix = "",
            std::optional<std::string> cert_fp = std::nullopt) {
    config::AppConfig cfg;
    cfg.engine_url = engine_.url() + engine_suffix;
    ASSERT_TRUE(kit::join_home({.url = team_.url(),
                                .cert_fp = cert_fp.value_or(team_.pin()),
                                .id = team_id,
                                .device_id = std::move(device_id),
                                .key = std::move(key)},
                               cfg));
  }

  // Every request of both peers, as "METHOD path" in order per peer.
  static std::vector<std::string> lines(const kit::loopback_server& server) {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  void clear_logs() {
    engine_.server().clear_log();
    team_.server().clear_log();
  }

  kit::temp_home home_;
  // Nominal time runs twice as fast: the 8 s limit lasts 4 s, the 20 s one 10 s, which leaves the
  // sanitizer builds room for every handshake on a loaded machine.
  kit::test_app app_{2.0};
  kit::fake_engine_network engine_;
  kit::fake_team_server team_;
};

}  // namespace tovane::hub::test
