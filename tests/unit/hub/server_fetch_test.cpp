/*
 * Sends requests through hub_fetch to a fake TLS server and compares both the reply and what
 * arrived on the wire. The stored configuration and key file choose the target and the
 * credentials, so a test calls store or store_active first, then fetch, then reads the server's
 * log. The checks run in a fixed order that the tests pin down: path, server choice, stored
 * fingerprint, method, and then the request itself. An HTTP answer of any status counts as
 * success, while refusals and transport failures come back as an error text.
 */
#include "hub/server_fetch.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/test_app.hpp"
#include "config/config_file.hpp"
#include "home/temp_home.hpp"
#include "hub/hub_keys.hpp"
#include "json/nested_arrays.hpp"
#include "json/writer.hpp"
#include "net/fake_team_server.hpp"
#include "net/http_types.hpp"
#include "net/run_sync.hpp"

namespace tovane::hub {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kit::scripted_reply;

class server_fetch : public ::testing::Test {
 protected:
  // The fallback answers paths without a route of their own, so a test adds a route just where the
  // reply matters.
  void SetUp() override {
    server_.server().fallback([](const kit::logged_request&) { return scripted_reply::json(200, {{"ok", true}}); });
  }
  framework::command_result fetch(std::string method, std::string path,
                                  std::optional<json::value> body = std::nullopt) {
    return kit::run_sync(app_.executor(), hub_fetch(app_, method, path, std::move(body)));
  }
  // Folds success and failure into one string, so a single comparison shows which of the two
  // happened. Errors are expected to be JSON strings.
  static std::string text_of(const framework::command_result& r) {
    return r ? json::write_compact(*r) : r.error().get<std::string>();
  }
  // Uses the live address and pin of server_, so a stored entry really connects to it.
  config::ServerEntry entry(std::string id, bool own = false) const {
    return {std::move(id), "Team", server_.url(), server_.pin(), own, "dev-1", "member"};
  }
  // Leaving out keys saves an empty key map over the former one, which is how tests get an entry
  // without a key.
  void store(std::vector<config::ServerEntry> servers, std::optional<std::string> active, hub_key_map keys = {}) {
    ASSERT_TRUE(config::update_config([&](config::AppConfig& c) {
      c.servers = servers;
      c.active_server = active;
    }));
    ASSERT_TRUE(save_hub_keys(keys));
  }
  // The key map is looked up by entry id, so its id must equal that of the entry stored here.
  void store_active(hub_key_map keys = {{"team00000001", "secret-key"}}) {
    store({entry("team00000001")}, "team00000001", std::move(keys));
  }

  kit::temp_home home_;
  // A faster clock: the 30-second limit lasts 3 s.
  kit::test_app app_{10.0};
  kit::fake_team_server server_;
};

TEST_F(server_fetch, paths_outside_the_four_prefixes_or_with_a_hidden_step_are_refused_first) {
  // clang-format off
  const std::vector<std::string> refused = {
      "/api/hub", "/API/HUB/x", "api/hub/x", "/api/Hub/x", "/api/hubx", "/api/ollama", "/api/v1/network",
      "", "/", "/api/hub/../admin", "/api/hub/a..b", "/api/hub/%2e%2e/x", "/api/hub/%2E/x", "/api/hub/x?q=a..b",
      "/api/hub/x?q=%2e", "/api/hub/a\tb", "/api/hub/a\nb", "/api/hub/a\rb", std::string("/api/hub/a\0b", 12),
      "/api/hub/a b", "/api/hub/a\u00a0b", "/api/hub/a\u2028b", "/api/hub/a\\b", "/api/hub/\x7f",
      "/api/hub/a\u3000b",
  };
  // clang-format on
  for (const auto& path : refused) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(is_forwardable_path(path));
    // No server is stored in this test, so getting the path error rather than the missing-server
    // error shows that the path is checked first.
    EXPECT_EQ(text_of(fetch("GET", path)), "pad niet toegestaan");
  }
  // clang-format off
  const std::vector<std::string> allowed = {"/api/hub/", "/api/hub/members?x=1", "/api/v1/network/policy",
                                            "/api/v1/network/policyx", "/api/admin/engine/restart?now=1",
                                            "/api/ollama/status", "/api/ollama/statusbar", "/api/hub/caf\u00e9",
                                            "/api/hub/a.b/c."};
  // clang-format on
  for (const auto& path : allowed) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(is_forwardable_path(path));
    // The missing server is the next obstacle, which proves that the path itself was let through.
    EXPECT_EQ(text_of(fetch("GET", path)), "Er is geen server ingesteld.");
  }
  // Counts connections rather than requests, so even an attempt that sent no request would show.
  EXPECT_EQ(server_.server().connections(), 0u);
}

TEST_F(server_fetch, the_active_entry_is_used_else_the_first_own_one) {
  kit::fake_team_server own_server;
  own_server.server().fallback([](const kit::logged_request&) { return scripted_reply::json(200, {{"own", true}}); });
  const config::ServerEntry own{"me-abc", "Eigen", own_server.url(), own_server.pin(), true, std::nullopt, "admin"};
  // Points to another address than own_server, so picking this second own entry would not give the
  // expected body.
  const config::ServerEntry own2{"zzz", "Eigen2", "https://127.0.0.1:1", own_server.pin(), true, std::nullopt, ""};
  struct row {
    const char* name;
    std::vector<config::ServerEntry> servers;
    std::optional<std::string> active;
    std::string expected;
  };
  const std::string team = R"({"body":{"ok":true},"status":200})";
  const std::string mine = R"({"body":{"own":true},"status":200})";
  const std::string none = "Er is geen server ingesteld.";
  // An active id that names an entry wins, and otherwise the first own entry is used. An id
  // starting with "me-" goes straight to the own entry: with "me-x" active the reply comes from
  // me-abc, even though an entry "me-x" exists. A foreign entry is not used as a fallback, so a
  // list holding just "t1" with nothing active counts as no server.
  const std::vector<row> rows = {
      {"active named", {own, entry("t1")}, "t1", team},
      {"active names nothing", {entry("t1"), own, own2}, "gone", mine},
      {"no active", {entry("t1"), own}, std::nullopt, mine},
      {"me- prefix picks the own entry", {entry("me-x"), own}, "me-x", mine},
      {"me- prefix without an own entry", {entry("me-x")}, "me-x", none},
      {"no servers", {}, "t1", none},
      {"only a foreign entry, none active", {entry("t1")}, std::nullopt, none},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    store(r.servers, r.active);
    EXPECT_EQ(text_of(fetch("GET", "/api/hub/whoami")), r.expected);
  }
}

TEST_F(server_fetch, methods_are_upper_cased_by_unicode_rules_and_must_be_tokens) {
  store_active();
  struct row {
    std::string given;
    std::optional<std::string> sent;
  };
  // clang-format off
  const std::vector<row> rows = {
      {"get", "GET"},         {"patch", "PATCH"},   {"po\u017Ft", "POST"},   {"PROPFIND", "PROPFIND"},
      {"\uFB06op", "STOP"},   {"\u0131nfo", "INFO"}, {"gro\u00DF", "GROSS"}, {"m-search", "M-SEARCH"},
      {"", std::nullopt},     {" GET", std::nullopt}, {"GE T", std::nullopt}, {"GET\r\n", std::nullopt},
      {"TRACE", std::nullopt}, {"trace", std::nullopt}, {"Connect", std::nullopt}, {"CONNECT", std::nullopt},
      {"g\u00e9t", std::nullopt}, {"GET/1", std::nullopt},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.given);
    EXPECT_EQ(forwardable_method(r.given), r.sent);
    // Emptied for each row, so that the counts below concern this request alone.
    server_.server().clear_log();
    const auto reply = fetch(r.given, "/api/hub/m");
    if (r.sent) {
      EXPECT_EQ(text_of(reply), R"({"body":{"ok":true},"status":200})");
      ASSERT_EQ(server_.server().requests().size(), 1u);
      EXPECT_EQ(server_.server().requests()[0].method, *r.sent);
    } else {
      EXPECT_EQ(text_of(reply), "invalid HTTP method");
      EXPECT_TRUE(server_.server().requests().empty());
    }
  }
}

TEST_F(server_fetch, a_bad_stored_fingerprint_is_reported_before_a_bad_method) {
  auto bad = entry("t1");
  bad.cert_fp = "not-a-fingerprint";
  store({bad}, "t1");
  // TRACE would be refused by itself, so this reply shows that the fingerprint is looked at
  // earlier.
  EXPECT_EQ(text_of(fetch("TRACE", "/api/hub/x")), "ongeldige vingerafdruk");
  EXPECT_EQ(text_of(fetch("GET", "/api/hub/x")), "ongeldige vingerafdruk");
}

TEST_F(server_fetch, headers_on_the_wire_follow_the_key_and_the_body) {
  store_active();
  // The keys are given as b, a and must reach the server in that order. The replies tested further
  // down come back with sorted keys instead.
  ASSERT_TRUE(fetch("get", "/api/hub/x?y=1", json::value{{"b", 1}, {"a", "\u00e9"}}));
  // A JSON null counts as no body: nothing is sent and no content type is set, just as when the
  // body is left out.
  ASSERT_TRUE(fetch("DELETE", "/api/hub/x", json::value(nullptr)));
  ASSERT_TRUE(fetch("POST", "/api/hub/x", json::value("text")));
  store({entry("t1")}, "t1");  // no key stored
  ASSERT_TRUE(fetch("POST", "/api/hub/x"));
  const auto log = server_.server().requests();
  ASSERT_EQ(log.size(), 4u);
  // The last part of the client header is the device id of the stored entry.
  for (const auto& r : log) EXPECT_EQ(r.header("x-tovane-client"), "2.1.15/windows/dev-1");
  EXPECT_EQ(log[0].target, "/api/hub/x?y=1");
  EXPECT_EQ(log[0].body, R"({"b":1,"a":"é"})");
  EXPECT_EQ(log[0].header("content-type"), "application/json");
  EXPECT_EQ(log[0].header("authorization"), "Bearer secret-key");
  EXPECT_EQ(log[1].body, "");
  EXPECT_EQ(log[1].header("content-type"), std::nullopt);
  EXPECT_EQ(log[2].body, R"("text")");
  EXPECT_EQ(log[3].header("authorization"), std::nullopt);
  EXPECT_EQ(log[3].header("content-type"), std::nullopt);
}

// A body that is exactly one JSON value is embedded as JSON, with trailing white space allowed.
// Otherwise it is passed on as a string: "{} x" has text after the value, and an empty body
// becomes "". Bytes that are not valid UTF-8 are replaced by U+FFFD, so the reply can still be
// written as JSON.
TEST_F(server_fetch, any_status_is_an_answer_and_the_body_is_json_when_it_is_one_value) {
  store_active();
  struct row {
    unsigned status;
    std::string body;
    std::string expected;
  };
  // These two sit on either side of the nesting limit: 127 levels are parsed, 128 are returned as
  // text.
  const std::string deep = kit::nested_arrays(128);
  const std::string shallow = kit::nested_arrays(127);
  // clang-format off
  const std::vector<row> rows = {
      {200, R"({"z":1,"a":[true]})", R"({"body":{"a":[true],"z":1},"status":200})"},
      {204, "", R"({"body":"","status":204})"},
      {200, "null", R"({"body":null,"status":200})"},
      {200, "[1,2]\n", R"({"body":[1,2],"status":200})"},
      {200, "{} x", R"({"body":"{} x","status":200})"},
      {200, "<html>hoi</html>", R"({"body":"<html>hoi</html>","status":200})"},
      {200, "a\xff" "b", R"({"body":"a)" "\xEF\xBF\xBD" R"(b","status":200})"},
      {500, R"({"error":"kapot"})", R"({"body":{"error":"kapot"},"status":500})"},
      {401, "", R"({"body":"","status":401})"},
      {200, deep, R"({"body":")" + deep + R"(","status":200})"},
      {200, shallow, R"({"body":)" + shallow + R"(,"status":200})"},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.body.substr(0, 40));
    server_.server().route("GET", "/api/hub/r", scripted_reply::text(r.status, r.body, "application/json"));
    EXPECT_EQ(text_of(fetch("GET", "/api/hub/r")), r.expected);
  }
}

TEST_F(server_fetch, a_redirect_is_answered_as_it_came_and_its_location_gets_no_request) {
  store_active();
  // The target is on the same server, so following the redirect would leave a trace in its log.
  server_.server().route("GET", "/api/hub/r", scripted_reply::redirect(302, server_.url("/api/hub/elsewhere")));
  const auto reply = fetch("GET", "/api/hub/r");
  ASSERT_TRUE(reply) << text_of(reply);
  EXPECT_EQ((*reply)["status"], 302);
  EXPECT_TRUE(server_.server().requests_to("/api/hub/elsewhere").empty());
}

TEST_F(server_fetch, time_runs_out_before_the_head_fails_and_during_the_body_answers_empty) {
  store_active();
  scripted_reply silent = scripted_reply::json(200, {{"ok", true}});
  // The limit of 30 s lasts 3 s on the fast clock, so with the extra second the head is due after
  // 4 s, when the request has already been given up.
  silent.delay = std::chrono::duration_cast<std::chrono::milliseconds>(app_.clock().real(30s)) + 1s;
  server_.server().route("GET", "/api/hub/silent", silent);
  EXPECT_EQ(text_of(fetch("GET", "/api/hub/silent")),
            "De server is niet bereikbaar: error sending request for url (" + server_.url("/api/hub/silent") + ")");

  scripted_reply stalled = scripted_reply::json(503, {{"error", "later"}});
  // The head gets through before the stall, so the status 503 is known and kept; the partial body
  // is dropped rather than returned.
  stalled.stall_after = 3;
  server_.server().route("GET", "/api/hub/stalled", stalled);
  EXPECT_EQ(text_of(fetch("GET", "/api/hub/stalled")), R"({"body":"","status":503})");

  // Past the body cap, in pieces so that the head goes first; on a real-time clock, so that the
  // head arrives in time on a slow machine.
  scripted_reply huge = scripted_reply::text(200, "");
  // The <= adds one more piece when the count has just reached the limit, so the total ends above
  // it. A limit of 2 MiB, for example, would give three pieces.
  for (std::size_t sent = 0; sent <= tovane::net::default_body_limit; sent += 1024 * 1024)
    huge.chunks.push_back(std::string(1024 * 1024, 'x'));
  server_.server().route("GET", "/api/hub/huge", huge);
  kit::test_app real_time;
  // This second app finds the same server because store writes to the config files, not to app_.
  EXPECT_EQ(text_of(kit::run_sync(real_time.executor(), hub_fetch(real_time, "GET", "/api/hub/huge", std::nullopt))),
            R"({"body":"","status":200})");
}

TEST_F(server_fetch, a_changed_certificate_or_a_header_breaking_value_sends_nothing) {
  auto pinned_elsewhere = entry("t1");
  // A well-formed fingerprint of another certificate: it passes the format check, so the failure
  // comes from the connection and reads like an unreachable server.
  pinned_elsewhere.cert_fp = kit::test_certificate::self_signed().fingerprint_colons();
  store({pinned_elsewhere}, "t1", {{"t1", "k"}});
  EXPECT_EQ(text_of(fetch("GET", "/api/hub/x")),
            "De server is niet bereikbaar: error sending request for url (" + server_.url("/api/hub/x") + ")");

  const std::string builder = "De server is niet bereikbaar: builder error for url (" + server_.url("/api/hub/x") + ")";
  // A line break in a header value must stop the request while it is being built, hence "builder
  // error" instead of "error sending request".
  store({entry("t1")}, "t1", {{"t1", "key\r\nx-injected: 1"}});
  EXPECT_EQ(text_of(fetch("GET", "/api/hub/x")), builder);
  auto split_id = entry("t1");
  split_id.device_id = "dev\r\nx-injected: 1";
  // No key is stored here, so the device id alone has to cause the refusal.
  store({split_id}, "t1");
  EXPECT_EQ(text_of(fetch("GET", "/api/hub/x")), builder);
  EXPECT_TRUE(server_.server().requests().empty());
}

TEST_F(server_fetch, the_stored_url_is_joined_to_the_path_as_it_is_and_nothing_is_written) {
  auto slashed = entry("t1");
  // The url and the path are joined without tidying: "/" followed by "/api/hub/x" arrives as
  // "//api/hub/x".
  slashed.url += "/";
  store({slashed}, "t1");
  // Both files are read after store and again after the fetch, so a rewrite during the request
  // would show.
  const auto before_config = kit::read_text(home_.app_dir() / "config.json");
  const auto before_keys = kit::read_text(home_.app_dir() / "hub-keys.json");
  ASSERT_TRUE(fetch("GET", "/api/hub/x"));
  ASSERT_EQ(server_.server().requests().size(), 1u);
  EXPECT_EQ(server_.server().requests()[0].target, "//api/hub/x");
  EXPECT_EQ(kit::read_text(home_.app_dir() / "config.json"), before_config);
  EXPECT_EQ(kit::read_text(home_.app_dir() / "hub-keys.json"), before_keys);
}

}  // namespace
}  // namespace tovane::hub
