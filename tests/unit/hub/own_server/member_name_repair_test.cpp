/*
 * Runs repair_member_display_name against a scripted HTTPS server and judges it by its returned
 * flag and by the requests that arrive. The fixture stores one member entry and a key under the
 * same id; a test then changes the entry, the key, the environment or a route and calls check().
 * The repair reads the member record with GET and sends a PATCH with the user's name when the
 * record holds exactly the computer's name. True means the matter is settled; false means that the
 * read or the change got no usable answer.
 */
#include "hub/own_server/member_name_repair.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/test_app.hpp"
#include "common/wait_for.hpp"
#include "config/config_file.hpp"
#include "home/temp_home.hpp"
#include "hub/hub_keys.hpp"
#include "net/fake_team_server.hpp"
#include "net/run_sync.hpp"

namespace tovane::hub {
namespace {

using kit::scripted_reply;

class name_repair : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.set_env("USERNAME", "Anna");
    home_.set_env("COMPUTERNAME", "WERKPLEK-1");
    store_member();
  }

  // The entry in use and its key.
  void store_member() {
    // Entry and key belong together through the id "aaaaaaaaaaaa". With the key under another id
    // the repair has nothing to send and settles without connecting, as the "no key stored" row
    // shows.
    use(entry());
    ASSERT_TRUE(save_hub_keys({{"aaaaaaaaaaaa", "KEY-1"}}));
  }

  // A team server on another machine, as joined by code: its id does not begin with "me-".
  config::ServerEntry entry() const {
    return {"aaaaaaaaaaaa", "Kantoor", server_.url(), server_.pin(), false, "dev-1", "member"};
  }
  // Replaces the whole config with this one entry. The default active id is the one entry()
  // carries, so a test that passes nullopt or another id leaves no entry in use.
  void use(config::ServerEntry e, std::optional<std::string> active = std::string("aaaaaaaaaaaa")) {
    config::AppConfig cfg;
    cfg.servers = {std::move(e)};
    cfg.active_server = std::move(active);
    ASSERT_TRUE(config::save_config(cfg));
  }
  bool check() { return kit::run_sync(app_.executor(), repair_member_display_name(app_)); }
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& r : server_.server().requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  kit::temp_home home_;
  // A faster clock: the 10-second limit lasts 1 s.
  kit::test_app app_{10.0};
  kit::fake_team_server server_;
};

TEST_F(name_repair, the_record_decides_whether_the_users_name_is_sent) {
  // A row with changed set expects GET then PATCH, the others GET alone. The comparison is exact:
  // "werkplek-1" and "WERKPLEK-1 " both count as a name somebody chose and stay as they are.
  struct row {
    const char* name;
    scripted_reply read;
    bool settled;
    bool changed;
    std::optional<std::string> user = "Anna";
  };
  scripted_reply html = scripted_reply::text(200, "<html>WERKPLEK-1</html>", "text/html");
  scripted_reply stalled = scripted_reply::text(200, R"({"display_name":"WERKPLEK-1"})", "application/json");
  // The status is 200 but the body does not finish, so the name in it must not lead to a PATCH. An
  // error status with a JSON body does settle the check, which is why the 401 row expects true.
  stalled.stall_after = 5;
  // clang-format off
  const std::vector<row> rows = {
      {"this computer's name", scripted_reply::json(200, {{"display_name", "WERKPLEK-1"}}), true, true},
      {"the user's name already", scripted_reply::json(200, {{"display_name", "Anna"}}), true, false},
      {"another case", scripted_reply::json(200, {{"display_name", "werkplek-1"}}), true, false},
      {"a trailing space", scripted_reply::json(200, {{"display_name", "WERKPLEK-1 "}}), true, false},
      {"no user name: it falls back to the computer's",
       scripted_reply::json(200, {{"display_name", "WERKPLEK-1"}}), true, false, std::nullopt},
      {"401 with a JSON error", scripted_reply::json(401, {{"error", "unauthorized"}}), true, false},
      {"not an object", scripted_reply::text(200, R"(["WERKPLEK-1"])", "application/json"), true, false},
      {"a numeric display_name", scripted_reply::json(200, {{"display_name", 7}}), true, false},
      {"an HTML page", html, false, false},
      {"a stalled body", stalled, false, false},
  };
  // clang-format on
  server_.server().route("PATCH", "/api/hub/members/me", scripted_reply::text(204, ""));
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // All three variables are set for each row, so a USER or LOGNAME of the machine running the
    // tests cannot supply a name. In the nullopt row the wanted name becomes "WERKPLEK-1", equal
    // to the record, and no PATCH follows.
    home_.set_env("USERNAME", r.user);
    home_.set_env("USER", std::nullopt);
    home_.set_env("LOGNAME", std::nullopt);
    // Without this the size check below would also count the requests of earlier rows.
    server_.server().clear_log();
    server_.server().route("GET", "/api/hub/members/me", r.read);
    EXPECT_EQ(check(), r.settled);
    const auto log = server_.server().requests();
    // Must stop the test on a mismatch, because log[0] and log[1] are read below.
    ASSERT_EQ(log.size(), r.changed ? 2u : 1u);
    EXPECT_EQ(log[0].method + " " + log[0].target, "GET /api/hub/members/me");
    for (const auto& request : log) {
      EXPECT_EQ(request.header("authorization"), "Bearer KEY-1");
      EXPECT_EQ(request.header("x-tovane-client"), std::nullopt);
    }
    if (r.changed) {
      EXPECT_EQ(log[1].method + " " + log[1].target, "PATCH /api/hub/members/me");
      EXPECT_EQ(log[1].body, R"({"display_name":"Anna"})");
      EXPECT_EQ(log[1].header("content-type"), "application/json");
    }
  }
}

TEST_F(name_repair, only_a_2xx_answer_to_the_change_settles_the_check) {
  server_.server().route("GET", "/api/hub/members/me", scripted_reply::json(200, {{"display_name", "WERKPLEK-1"}}));
  struct row {
    const char* name;
    scripted_reply change;
    bool settled;
  };
  scripted_reply closed;
  closed.close_without_reply = true;
  const std::vector<row> rows = {
      {"204", scripted_reply::text(204, ""), true},
      {"200 with any body", scripted_reply::text(200, "not json"), true},
      {"403", scripted_reply::json(403, {{"error", "forbidden"}}), false},
      {"no answer", closed, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    server_.server().route("PATCH", "/api/hub/members/me", r.change);
    server_.server().clear_log();
    EXPECT_EQ(check(), r.settled);
    // The GET reply is scripted and still says "WERKPLEK-1" after a successful PATCH, so each row
    // starts from the same record and sends both requests again.
    EXPECT_EQ(sent(), (std::vector<std::string>{"GET /api/hub/members/me", "PATCH /api/hub/members/me"}));
  }
}

TEST_F(name_repair, nothing_to_ask_is_settled_without_a_connection) {
  struct row {
    const char* name;
    std::function<void()> arrange;
  };
  // clang-format off
  const std::vector<row> rows = {
      {"no active_server", [&] { use(entry(), std::nullopt); }},
      {"active_server names no entry", [&] { use(entry(), std::string("bbbbbbbbbbbb")); }},
      {"no key stored", [&] { ASSERT_TRUE(save_hub_keys({{"bbbbbbbbbbbb", "K"}})); }},
      {"the fingerprint is invalid",
       [&] {
         auto e = entry();
         e.cert_fp = "xyz";
         use(e);
       }},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Restores a working entry and key first, so that a row fails on its own change and not on
    // what the row before it left behind.
    store_member();
    r.arrange();
    EXPECT_TRUE(check());
  }
  // The count runs over all rows, so one connection in any of them fails the test.
  EXPECT_EQ(server_.server().connections(), 0u);
}

TEST_F(name_repair, a_read_without_an_answer_is_unsettled) {
  // A device key that cannot stand in a header: the request fails before connecting.
  ASSERT_TRUE(save_hub_keys({{"aaaaaaaaaaaa", "KEY\n1"}}));
  EXPECT_FALSE(check());
  EXPECT_EQ(server_.server().connections(), 0u);

  ASSERT_TRUE(save_hub_keys({{"aaaaaaaaaaaa", "KEY-1"}}));
  scripted_reply late = scripted_reply::json(200, {{"display_name", "WERKPLEK-1"}});
  // Far past the request limit, so that a slow sanitizer build cannot let the reply win.
  late.delay = std::chrono::seconds(60);
  server_.server().route("GET", "/api/hub/members/me", late);
  EXPECT_FALSE(check());

  // A certificate other than the pinned one.
  auto other = entry();
  // Sixty-four hex digits make a well-formed fingerprint, unlike "xyz" above. The repair therefore
  // does connect, the handshake is refused, and the result is unsettled instead of settled.
  other.cert_fp = std::string(64, 'b');
  use(other);
  EXPECT_FALSE(check());
  // The server counts the refused handshake once it sees the connection end.
  EXPECT_TRUE(kit::wait_for([&] { return server_.server().failed_handshakes() >= 1; }, std::chrono::seconds(10)));
}

TEST_F(name_repair, the_url_is_used_as_stored) {
  auto slash = entry();
  // The path is appended to the stored URL without tidying, so a URL ending in "/" gives
  // "//api/hub/members/me". Only that target has a route here.
  slash.url += "/";
  use(slash);
  server_.server().route("GET", "//api/hub/members/me", scripted_reply::json(200, {{"display_name", "Anna"}}));
  EXPECT_TRUE(check());
  EXPECT_EQ(sent(), std::vector<std::string>{"GET //api/hub/members/me"});
}

}  // namespace
}  // namespace tovane::hub
