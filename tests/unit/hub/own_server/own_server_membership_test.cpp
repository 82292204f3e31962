// The join and the display-name repair against the team server role of the fake engine, started
// as the server on this machine is: the stand-in engine in hub mode, HTTPS with a test certificate.

#include <gtest/gtest.h>

#include <string>

#include "app/test_app.hpp"
#include "config/config_file.hpp"
#include "engine/engine_kit.hpp"
#include "home/temp_home.hpp"
#include "hub/hub_keys.hpp"
#include "hub/own_server/member_name_repair.hpp"
#include "hub/own_server/own_join.hpp"
#include "hub/pin_verifier.hpp"
#include "hub/proxy/team_runtime.hpp"
#include "net/http_client.hpp"
#include "net/run_sync.hpp"
#include "net/test_certificate.hpp"

namespace tovane::hub {
namespace {

// Runs the real join and name check against a separate engine process, with no doubles. SetUp
// starts the engine and stores it as the own server; tests then steer and inspect it through the
// /__fake/ paths with control. The order of the members counts: team_ refers to state owned by
// app_, and engine_ is destroyed before app_ and home_.
class own_server : public ::testing::Test {
 protected:
  // The environment, certificate and key have to be in place before the engine starts, since it is
  // launched with them. The configuration comes last because the port is known only once the
  // engine runs.
  void SetUp() override {
    home_.set_env("USERNAME", "Anna");
    home_.set_env("COMPUTERNAME", "WERKPLEK-1");
    kit::write_text(home_.path("server/server.crt"), cert_.certificate_pem());
    kit::write_text(home_.path("server/server.key"), cert_.key_pem());
    home_.set_env("TOVANE_AUTH_MODE", "hub");
    home_.set_env("TOVANE_DATA", home_.path("server").string());
    auto started = kit::start_running_engine(kit::engine_standin_program(), home_.path("engine.log"));
    ASSERT_TRUE(started) << kit::read_text(home_.path("engine.log"));
    engine_.emplace(std::move(*started));
    url_ = "https://127.0.0.1:" + std::to_string(engine_->port);
    config::AppConfig cfg;
    cfg.servers = {{"own-1", "Deze machine", url_, cert_.fingerprint(), true, std::nullopt, "operator"}};
    ASSERT_TRUE(config::save_config(cfg));
  }
  // A successful join leaves the team proxy running, so it is stopped while app_ still exists.
  void TearDown() override { stop_team_proxy(app_); }

  // A control request to the fake server, pinned like every other.
  json::value control(std::string method, std::string path, const json::value& body = nullptr) {
    // Pinned to the test certificate, which is self-signed and would not pass an ordinary chain
    // check.
    auto client = build_pinned_client(cert_.fingerprint(), std::chrono::seconds(10));
    auto request = client->request(std::move(method), url_ + path);
    if (!body.is_null()) request.json_body(body);
    auto reply = kit::run_sync(app_.executor(), net::fetch(app_.executor(), std::move(request)));
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. A
    // failed request marks the test as failed and gives a null value.
    EXPECT_TRUE(reply) << (reply ? "" : reply.error());
    return reply ? json::value::parse(reply->body, nullptr, false) : json::value();
  }
  std::size_t requests_to(const std::string& method, const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : control("GET", "/__fake/log"))
      if (r.value("method", "") == method && r.value("path", "") == path) ++n;
    return n;
  }
  // Drops the error text; a test that needs it calls own_join_attempt itself.
  own_join_outcome attempt() { return kit::run_sync(app_.executor(), own_join_attempt(app_)).outcome; }
  bool repair() { return kit::run_sync(app_.executor(), repair_member_display_name(app_)); }

  kit::temp_home home_;
  kit::test_certificate cert_ = kit::test_certificate::self_signed();
  kit::test_app app_;
  TeamRuntime& team_ = app_.add_state<TeamRuntime>();
  std::optional<kit::running_engine> engine_;
  std::string url_;
};

// Follows one join from end to end: the invitation on the server, the member made from it, the key
// and entry kept by the app, and the running proxy. The user name becomes the display name and the
// computer name the device name.
TEST_F(own_server, joins_as_admin_through_an_invitation_and_uses_the_issued_key) {
  ASSERT_EQ(attempt(), own_join_outcome::joined);
  const json::value state = control("GET", "/__fake/state");
  ASSERT_EQ(state["hub_invites"].size(), 1u);
  EXPECT_EQ(state["hub_invites"][0]["role"], "admin");
  EXPECT_EQ(state["hub_invites"][0]["display_name"], "Anna");
  EXPECT_EQ(state["hub_invites"][0]["used"], true);
  ASSERT_EQ(state["hub_members"].size(), 1u);
  const json::value& member = state["hub_members"][0];
  EXPECT_EQ(member["device_name"], "WERKPLEK-1");
  EXPECT_EQ(member["platform"], "windows");

  // The member's id is derived from the pin, "me-" and its first 12 characters, and it names the
  // stored key, the new entry and the active server alike.
  const std::string member_id = "me-" + cert_.fingerprint().substr(0, 12);
  EXPECT_EQ(hub_key_for(member_id), member["key"].get<std::string>());
  const config::AppConfig cfg = config::load_config();
  EXPECT_EQ(cfg.active_server, member_id);
  // The operator's entry stays at index 0, and the membership is added behind it with the same
  // address and pin.
  ASSERT_EQ(cfg.servers.size(), 2u);
  EXPECT_EQ(cfg.servers[1], (config::ServerEntry{member_id, "Tovane Server", url_, cert_.fingerprint(), false,
                                                 member["device_id"].get<std::string>(), "admin"}));
  EXPECT_TRUE(team_.proxy_url().has_value());

  // The key works for the member's own record; the next attempt has nothing to do.
  EXPECT_TRUE(repair());
  // The name is already "Anna", so the check reads the record once and sends no change.
  EXPECT_EQ(requests_to("GET", "/api/hub/members/me"), 1u);
  EXPECT_EQ(requests_to("PATCH", "/api/hub/members/me"), 0u);
  EXPECT_EQ(attempt(), own_join_outcome::nothing_to_do);
  // Still one: the second attempt found the membership and asked for no new invitation.
  EXPECT_EQ(requests_to("POST", "/api/hub/invites"), 1u);
}

TEST_F(own_server, a_member_known_by_the_computers_name_is_renamed_once) {
  // Makes the fake server register the member under its device name, and gives the server a name
  // of its own that the stored entry must take over.
  control("POST", "/__fake/state", {{"hub_member_name", "device"}, {"hub_server_name", "Thuis"}});
  ASSERT_EQ(attempt(), own_join_outcome::joined);
  EXPECT_EQ(control("GET", "/__fake/state")["hub_members"][0]["display_name"], "WERKPLEK-1");
  EXPECT_EQ(config::load_config().servers.back().name, "Thuis");

  EXPECT_TRUE(repair());
  EXPECT_EQ(control("GET", "/__fake/state")["hub_members"][0]["display_name"], "Anna");
  EXPECT_TRUE(repair());
  // Two reads but one change: the first check reads "WERKPLEK-1" and renames it, the second reads
  // "Anna" and leaves it.
  EXPECT_EQ(requests_to("GET", "/api/hub/members/me"), 2u);
  EXPECT_EQ(requests_to("PATCH", "/api/hub/members/me"), 1u);
}

TEST_F(own_server, a_refused_invitation_or_a_full_server_fails_the_attempt_with_its_text) {
  // With no seats at all, even the first member is turned away, and the attempt reports that as
  // its error text.
  control("POST", "/__fake/state", {{"hub_seat_limit", 0}});
  const auto full = kit::run_sync(app_.executor(), own_join_attempt(app_));
  EXPECT_EQ(full.outcome, own_join_outcome::failed);
  EXPECT_EQ(full.error, "Deze server zit vol: er zijn geen plekken meer.");

  // The scripted 403 applies to one request only, the invitation of the next attempt, so this
  // failure comes a step earlier than the full server.
  control("POST", "/__fake/script",
          {{"routes", {{{"method", "POST"}, {"path", "/api/hub/invites"}, {"status", 403}, {"times", 1}}}}});
  const auto refused = kit::run_sync(app_.executor(), own_join_attempt(app_));
  EXPECT_EQ(refused.error, "geen uitnodiging van de eigen server (403 Forbidden)");
  // Neither failure may leave a half-made membership selected as the active server.
  EXPECT_FALSE(config::load_config().active_server);
}

}  // namespace
}  // namespace tovane::hub
