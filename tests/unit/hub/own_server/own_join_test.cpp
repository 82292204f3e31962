/*
 * Tests how the app joins its own server: own_join_attempt checks whether there is anything to do,
 * asks for an invitation, redeems the code, saves the key, then saves the member entry and makes
 * it active, which starts the team runtime. The fixture plays the server with numbered codes and
 * keys, so a key such as "K-2" tells which invitation it came from. Tests break one step at a time
 * and compare the stored files and the requests. The save order matters: a failure halfway must
 * leave a state from which the next attempt can finish.
 */
#include "hub/own_server/own_join.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "app/test_app.hpp"
#include "common/wait_for.hpp"
#include "config/config_file.hpp"
#include "home/temp_home.hpp"
#include "hub/hub_keys.hpp"
#include "hub/proxy/team_runtime.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "net/fake_team_server.hpp"
#include "net/run_sync.hpp"

namespace tovane::hub {
namespace {

namespace fs = std::filesystem;
using kit::scripted_reply;

// A well-formed fingerprint that differs from the server's pin. It passes validation, so a test
// that uses it gets as far as the handshake.
const std::string other_fp = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

std::string upper(std::string text) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF, and plain char may be signed.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The own server hands out numbered admin codes and redeems each one once, for key "K-{n}".
class own_join : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.set_env("USERNAME", "Anna");
    home_.set_env("COMPUTERNAME", "WERKPLEK-1");
    serve_invites();
  }
  // A successful join leaves the team proxy running. It is stopped here because TearDown runs
  // before the fixture's members, app_ among them, are destroyed.
  void TearDown() override { stop_team_proxy(app_); }

  // Sets both routes, so calling it again undoes a test's own replies. The counter is not reset:
  // after one invitation the next code is still "INV-2".
  void serve_invites() {
    server_.server().route("POST", "/api/hub/invites", [this](const kit::logged_request&) {
      return scripted_reply::json(201, {{"code", "INV-" + std::to_string(++invites_)}});
    });
    server_.server().route("POST", "/api/hub/invites/redeem", [this](const kit::logged_request& r) {
      const auto body = json::parse_strict(r.body);
      // A body that is not JSON, is no object or has no code becomes the empty text, which matches
      // no "INV-" code and so ends in the 400 below.
      const std::string code =
          body && body->is_object() && body->contains("code") ? (*body)["code"].get<std::string>() : "";
      // Runs before the reply is built, which lets a test change the disk after the client has
      // sent its code but before it can save the result.
      if (on_redeem_) on_redeem_();
      // Compares with the latest code alone. Once "INV-2" has been handed out, "INV-1" gets
      // invalid_code.
      if (code != "INV-" + std::to_string(invites_.load()))
        return scripted_reply::json(400, {{"error", {{"type", "invalid_code"}}}});
      return scripted_reply::json(
          200, {{"key", "K-" + std::to_string(invites_.load())}, {"role", "admin"}, {"device_id", "dev-9"}});
    });
  }

  // The fingerprint is a parameter because it decides both the certificate that is accepted and
  // the member id that a join derives.
  config::ServerEntry own_entry(std::string cert_fp) const {
    return {"own-1", "Deze machine", server_.url(), std::move(cert_fp), true, std::nullopt, "operator"};
  }
  // Replaces the whole config. The defaults, no active server and member_off false, are what an
  // attempt needs to go ahead, given an entry with own set.
  void store(std::vector<config::ServerEntry> servers, std::optional<std::string> active = std::nullopt,
             bool member_off = false) {
    config::AppConfig cfg;
    cfg.servers = std::move(servers);
    cfg.active_server = std::move(active);
    cfg.own_member_off = member_off;
    ASSERT_TRUE(config::save_config(cfg));
  }
  own_join_result attempt() { return kit::run_sync(app_.executor(), own_join_attempt(app_)); }
  // "code:{code}" or "error:{text}".
  std::string invite(config::ServerEntry own) {
    // Runs the invitation step by itself, without redeeming or storing anything. The prefix keeps
    // a code apart from an error text, so a table can hold both in one column.
    auto code = kit::run_sync(app_.executor(), request_own_invite(app_, std::move(own)));
    return code ? "code:" + *code : "error:" + code.error();
  }
  // Health requests are left out, since they are no part of the join and would upset the exact
  // lists the tests compare.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server_.server().requests())
      if (r.path != "/api/health") out.push_back(r.method + " " + r.target);
    return out;
  }
  fs::path config_file() const { return home_.app_dir() / "config.json"; }
  fs::path keys_file() const { return home_.app_dir() / "hub-keys.json"; }
  // "-" stands for a path that is no regular file, so a before and after comparison also notices a
  // config that appeared or vanished.
  std::string config_bytes() const { return fs::is_regular_file(config_file()) ? kit::read_text(config_file()) : "-"; }
  // The stored servers as compact JSON texts, in stored order.
  std::vector<std::string> stored_servers() const {
    std::vector<std::string> out;
    auto parsed = json::parse_strict(kit::read_text(config_file()));
    // Writing each parsed entry again drops the file's layout but keeps the order of the fields,
    // which the literal text in the first-join test relies on.
    for (const auto& e : (*parsed)["servers"]) out.push_back(json::write_compact(e));
    return out;
  }

  kit::temp_home home_;
  // A faster clock: the 15-second limit lasts 1.5 s.
  kit::test_app app_{10.0};
  // Declared after app_, which it comes from. Tests read proxy_url() through it to see whether an
  // activation has started the runtime.
  TeamRuntime& team_ = app_.add_state<TeamRuntime>();
  kit::fake_team_server server_;
  std::atomic<int> invites_{0};
  std::function<void()> on_redeem_;
};

TEST(own_member_id, keeps_the_first_twelve_characters_of_the_fingerprint_as_stored) {
  const std::string fp = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  EXPECT_EQ(own_member_id(fp), "me-0123456789ab");
  EXPECT_EQ(own_member_id(upper(fp)), "me-0123456789AB");
  // Counts characters, not hex digits: the colons are included, so twelve characters cover only
  // four byte pairs and the last colon. Shorter texts, as in the next cases, are taken whole.
  EXPECT_EQ(own_member_id("01:23:45:67:89:ab"), "me-01:23:45:67:");
  EXPECT_EQ(own_member_id("ABC"), "me-ABC");
  EXPECT_EQ(own_member_id(""), "me-");
}

TEST_F(own_join, the_gate_finds_nothing_to_do_without_a_request_or_a_write) {
  struct row {
    const char* name;
    std::vector<config::ServerEntry> servers;
    std::optional<std::string> active;
    bool member_off;
  };
  auto not_own = own_entry(server_.pin());
  not_own.own = false;
  // Each row leaves one condition of the gate unmet. The first two differ from a config that can
  // be joined only in active_server having a value, the third only in the flag, and the last two
  // lack an entry with own set.
  const std::vector<row> rows = {
      {"active_server is the empty text", {own_entry(server_.pin())}, std::string(), false},
      {"another server is in use", {own_entry(server_.pin())}, std::string("aaaaaaaaaaaa"), false},
      {"the user left the own server", {own_entry(server_.pin())}, std::nullopt, true},
      {"no entry has own set", {not_own}, std::nullopt, false},
      {"no servers at all", {}, std::nullopt, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    store(r.servers, r.active, r.member_off);
    const std::string before = config_bytes();
    const auto outcome = attempt();
    EXPECT_EQ(outcome.outcome, own_join_outcome::nothing_to_do);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(config_bytes(), before);
    // The fixture starts without a keys file, so its presence would mean that an attempt had saved
    // something.
    EXPECT_FALSE(fs::exists(keys_file()));
  }
  // Checked after the loop, so it covers every row. Counting connections also catches a handshake
  // that never became a request.
  EXPECT_EQ(server_.server().connections(), 0u);
}

TEST_F(own_join, a_first_join_stores_the_key_then_the_member_entry_last_and_makes_it_active) {
  const config::ServerEntry earlier{"aaaaaaaaaaaa", "Oud",   "https://oud.example", std::string(64, 'a'), false,
                                    std::nullopt,   "member"};
  // Shares only the id with the entry that the join will write; name, URL and fingerprint differ.
  // It must still be replaced, which shows that the id alone decides.
  const config::ServerEntry stale{
      "me-" + server_.pin().substr(0, 12), "Oud lid", "https://x", other_fp, false, "d-0", "member"};
  // Two entries have own set. The first is the one to join: the second has another fingerprint,
  // which would fail the handshake and give another member id.
  store({earlier, stale, own_entry(server_.pin()), own_entry(other_fp)});
  // A key of an unrelated server, which must survive when the new key is added to the same file.
  ASSERT_TRUE(save_hub_keys({{"aaaaaaaaaaaa", "old-key"}}));

  ::testing::internal::CaptureStderr();
  const auto outcome = attempt();
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(outcome.outcome, own_join_outcome::joined) << outcome.error;

  const std::string member_id = "me-" + server_.pin().substr(0, 12);
  EXPECT_EQ(targets(), (std::vector<std::string>{"POST /api/hub/invites", "POST /api/hub/invites/redeem"}));
  const auto invite = server_.server().requests_to("/api/hub/invites").at(0);
  EXPECT_EQ(invite.body, R"({"display_name":"Anna","role":"admin"})");
  EXPECT_EQ(invite.header("content-type"), "application/json");
  // No member key exists yet, so the invitation goes out without an authorization header.
  EXPECT_EQ(invite.header("authorization"), std::nullopt);
  EXPECT_EQ(invite.header("x-tovane-client"), std::nullopt);

  // The older member entry is gone, the own entries stay, the new entry stands last, as bytes.
  const auto servers = stored_servers();
  // Four entries went in, the stale one was removed and the new one appended, which makes four
  // again.
  ASSERT_EQ(servers.size(), 4u);
  EXPECT_EQ(servers[0], json::write_compact(config::to_json(earlier)));
  EXPECT_EQ(servers[1], json::write_compact(config::to_json(own_entry(server_.pin()))));
  // The URL and fingerprint come from the own entry, the device id and role from the redemption
  // reply. own is false, so the gate cannot take the member entry for the own server later on.
  EXPECT_EQ(servers[3], R"({"id":")" + member_id + R"(","name":"Tovane Server","url":")" + server_.url() +
                            R"(","cert_fp":")" + server_.pin() +
                            R"(","own":false,"device_id":"dev-9","role":"admin"})");
  EXPECT_EQ(config::load_config().active_server, member_id);
  EXPECT_EQ(load_hub_keys(), (hub_key_map{{"aaaaaaaaaaaa", "old-key"}, {member_id, "K-1"}}));
  // The team runtime now runs for the member entry.
  EXPECT_TRUE(team_.proxy_url().has_value());
  // stderr was captured around the attempt for this check: the new key must not show up in the
  // log.
  EXPECT_EQ(logged.find("K-1"), std::string::npos) << logged;

  // The next attempt finds active_server set.
  server_.server().clear_log();
  // The gate stops at active_server, so a finished join is not repeated and no second invitation
  // is used up.
  EXPECT_EQ(attempt().outcome, own_join_outcome::nothing_to_do);
  EXPECT_EQ(targets(), std::vector<std::string>{});
}

TEST_F(own_join, an_upper_case_fingerprint_keeps_its_case_in_the_id_and_is_normalised_in_the_entry) {
  store({own_entry(upper(server_.pin()))});
  ASSERT_EQ(attempt().outcome, own_join_outcome::joined);
  const config::AppConfig cfg = config::load_config();
  // Upper-casing comes before the cut, because the id is taken from the fingerprint as stored. A
  // pin starting "ab" gives "me-AB" and so on, and the key is filed under that same spelling.
  const std::string member_id = "me-" + upper(server_.pin()).substr(0, 12);
  EXPECT_EQ(cfg.active_server, member_id);
  ASSERT_EQ(cfg.servers.size(), 2u);
  EXPECT_EQ(cfg.servers[1].id, member_id);
  // The member entry holds the lower-case form although its id does not, while the own entry below
  // keeps what was stored. Code that derives the id again must therefore start from the own entry.
  EXPECT_EQ(cfg.servers[1].cert_fp, server_.pin());
  EXPECT_EQ(cfg.servers[0].cert_fp, upper(server_.pin()));
  EXPECT_EQ(hub_key_for(member_id), "K-1");
}

TEST_F(own_join, a_stored_membership_needs_both_the_key_and_an_entry_with_the_member_id) {
  const std::string member_id = "me-" + server_.pin().substr(0, 12);
  const config::ServerEntry member{member_id, "Tovane Server", server_.url(), server_.pin(), false, "dev-1", "admin"};
  struct row {
    const char* name;
    bool key;
    bool entry;
    std::vector<std::string> requests;
  };
  const std::vector<std::string> invited = {"POST /api/hub/invites", "POST /api/hub/invites/redeem"};
  const std::vector<row> rows = {
      {"key and entry: activation only", true, true, {}},
      {"key without entry", true, false, invited},
      {"entry without key", false, true, invited},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    server_.server().clear_log();
    std::vector<config::ServerEntry> servers = {own_entry(server_.pin())};
    // The member entry goes in front of the own entry, so finding either one cannot depend on the
    // own entry being first.
    if (r.entry) servers.insert(servers.begin(), member);
    store(servers);
    // The join of the previous row left a key under the same member id. Without the removal the
    // "entry without key" row would have one.
    fs::remove(keys_file());
    if (r.key) {
      ASSERT_TRUE(save_hub_keys({{member_id, ""}}));
    }
    ASSERT_EQ(attempt().outcome, own_join_outcome::joined);
    // Half a membership is not repaired from what is there: with only the key or only the entry,
    // the attempt goes through invitation and redemption again.
    EXPECT_EQ(targets(), r.requests);
    EXPECT_EQ(config::load_config().active_server, member_id);
    EXPECT_TRUE(team_.proxy_url().has_value());
  }
}

// The rows show the order of the checks. The status comes first, so a 403 with a code still fails;
// then the body must be complete JSON, or the decoding text with the URL results; last, an object
// with a text under "code" is needed. Any text will do, even an empty one. Status 599 has no
// standard reason phrase, hence the placeholder in its message.
TEST_F(own_join, invite_replies_give_the_code_or_the_attempts_text) {
  const std::string at = server_.url("/api/hub/invites");
  struct row {
    const char* name;
    scripted_reply reply;
    std::string expected;
  };
  scripted_reply stalled = scripted_reply::text(200, R"({"code":"abcdef"})", "application/json");
  // The status arrives but the body does not finish, which is reported as a decoding failure and
  // not as a server that does not answer.
  stalled.stall_after = 4;
  // clang-format off
  const std::vector<row> rows = {
      {"201 with a code", scripted_reply::json(201, {{"code", "XY-12"}, {"message", "m"}}), "code:XY-12"},
      {"an empty code", scripted_reply::json(200, {{"code", ""}}), "code:"},
      {"a numeric code", scripted_reply::json(200, {{"code", 42}}), "error:" + std::string("de server gaf geen code")},
      {"a null code", scripted_reply::json(200, {{"code", nullptr}}), "error:" + std::string("de server gaf geen code")},
      {"an array", scripted_reply::text(200, R"(["code"])", "application/json"), "error:" + std::string("de server gaf geen code")},
      {"a message only", scripted_reply::json(200, {{"message", "XY"}}), "error:" + std::string("de server gaf geen code")},
      {"not JSON", scripted_reply::text(200, "<html>code</html>", "text/html"),
       "error:" + std::string("error decoding response body for url (" + at + ")")},
      {"a stalled body", stalled, "error:" + std::string("error decoding response body for url (" + at + ")")},
      {"403", scripted_reply::json(403, {{"code", "XY"}}), "error:" + std::string("geen uitnodiging van de eigen server (403 Forbidden)")},
      {"599", scripted_reply::text(599, "x"), "error:" + std::string("geen uitnodiging van de eigen server (599 <unknown status code>)")},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    server_.server().route("POST", "/api/hub/invites", r.reply);
    EXPECT_EQ(invite(own_entry(server_.pin())), r.expected);
  }
}

TEST_F(own_join, an_invite_without_a_reply_names_the_own_server_and_the_clients_failure) {
  // Prefix for failures in which no HTTP status came back. What follows it is the client's own
  // error text.
  const std::string silent = "de server op deze machine antwoordt niet: ";
  scripted_reply late = scripted_reply::json(200, {{"code", "late"}});
  // Far past the 1.5 s limit, so that a slow sanitizer build cannot let the reply win.
  late.delay = std::chrono::seconds(60);
  server_.server().route("POST", "/api/hub/invites", late);
  EXPECT_EQ(invite(own_entry(server_.pin())),
            "error:" + (silent + "error sending request for url (" + server_.url("/api/hub/invites") + ")"));

  // A connection closed without a reply gives the same text as the time limit above, so the
  // message does not tell the two apart.
  scripted_reply closed;
  closed.close_without_reply = true;
  server_.server().route("POST", "/api/hub/invites", closed);
  EXPECT_EQ(invite(own_entry(server_.pin())),
            "error:" + (silent + "error sending request for url (" + server_.url("/api/hub/invites") + ")"));

  // A certificate other than the pinned one: the handshake fails and nothing is sent.
  server_.server().clear_log();
  EXPECT_EQ(invite(own_entry(other_fp)),
            "error:" + (silent + "error sending request for url (" + server_.url("/api/hub/invites") + ")"));
  EXPECT_EQ(server_.server().requests().size(), 0u);
  // The server counts the refused handshake once it sees the connection end.
  EXPECT_TRUE(kit::wait_for([&] { return server_.server().failed_handshakes() >= 1; }, std::chrono::seconds(10)));

  auto not_a_url = own_entry(server_.pin());
  // This fails while the request is being built, before any connection, so the client's text is
  // another one.
  not_a_url.url = "deze machine";
  const auto builder = invite(not_a_url);
  // rfind with position 0 tests for a prefix. The rest of the builder's message is left open and
  // printed on failure.
  EXPECT_EQ(builder.rfind("error:" + silent + "builder error", 0), 0u) << builder;
}

TEST_F(own_join, an_invalid_fingerprint_or_a_trailing_slash_changes_what_is_sent) {
  // Compared before and after, to show that a malformed fingerprint is refused without connecting.
  // Its text also lacks the prefix about a server that does not answer.
  const std::size_t before = server_.server().connections();
  EXPECT_EQ(invite(own_entry("not-a-fingerprint")), "error:" + std::string("ongeldige vingerafdruk"));
  EXPECT_EQ(server_.server().connections(), before);

  // The name holds a letter outside ASCII and double quotes. In the body the quotes must be
  // escaped, while the letter goes out as it is and not as an escape sequence.
  home_.set_env("USERNAME", "Zo\u00eb \"de\" Baas");
  auto slash = own_entry(server_.pin());
  slash.url += "/";
  server_.server().route("POST", "//api/hub/invites", scripted_reply::json(200, {{"code", "S"}}));
  EXPECT_EQ(invite(slash), "code:S");
  const auto sent = server_.server().requests().back();
  EXPECT_EQ(sent.target, "//api/hub/invites");
  EXPECT_EQ(sent.body, "{\"display_name\":\"Zo\u00eb \\\"de\\\" Baas\",\"role\":\"admin\"}");
}

TEST_F(own_join, the_invitation_posts_to_the_stored_address_as_it_stands_with_the_host_and_body_fields_alone) {
  const std::string host = "Host: " + server_.url().substr(8) + "\n";
  server_.server().route("POST", "//api/hub/invites", scripted_reply::json(200, {{"code", "S"}}));
  struct row {
    std::string url, target;
  };
  const std::vector<row> rows = {{server_.url(), "/api/hub/invites"}, {server_.url() + "/", "//api/hub/invites"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.url);
    server_.server().clear_log();
    auto own = own_entry(server_.pin());
    own.url = r.url;
    // Only the prefix is compared, because the first row gets a numbered code from the fixture's
    // route and the second gets "S".
    ASSERT_EQ(invite(own).substr(0, 5), "code:");
    const auto log = server_.server().requests();
    ASSERT_EQ(log.size(), 1u);
    // Compares the complete head, so one extra header or another order fails. For the name "Anna"
    // the body is {"display_name":"Anna","role":"admin"}, which makes the Content-Length 38.
    EXPECT_EQ(log[0].head(), "POST " + r.target + "\n" + host + "content-type: application/json\nContent-Length: " +
                                 std::to_string(log[0].body.size()) + "\n");
  }
}

TEST_F(own_join, every_redemption_error_fails_the_attempt_with_its_text_and_stores_nothing) {
  struct row {
    const char* name;
    scripted_reply reply;
    std::string text;
  };
  // Unlike the invitation, a successful redemption has one text for every unusable body: no key, a
  // key that is no text, an array and non-JSON all say that no key was sent.
  const std::vector<row> rows = {
      {"refused code", scripted_reply::json(400, {{"error", {{"type", "invalid_code"}}}}),
       "Deze code klopt niet of is verlopen."},
      {"full server", scripted_reply::json(409, {{"error", {{"type", "seat_limit"}}}}),
       "Deze server zit vol: er zijn geen plekken meer."},
      {"too many tries", scripted_reply::json(429, {}), "Te veel pogingen. Wacht even."},
      {"other status", scripted_reply::text(500, "boom"), "De server weigerde de code (500 Internal Server Error)."},
      {"no key", scripted_reply::json(200, {{"role", "admin"}}), "De server stuurde geen sleutel."},
      {"a numeric key", scripted_reply::json(200, {{"key", 7}}), "De server stuurde geen sleutel."},
      {"an array", scripted_reply::text(200, R"(["key"])", "application/json"), "De server stuurde geen sleutel."},
      {"not JSON", scripted_reply::text(200, "key=1"), "De server stuurde geen sleutel."},
  };
  store({own_entry(server_.pin())});
  const std::string before = config_bytes();
  // Nothing is stored after a failure, so each row passes the gate again and asks for its own
  // invitation; only the redemption reply changes.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    server_.server().route("POST", "/api/hub/invites/redeem", r.reply);
    const auto outcome = attempt();
    EXPECT_EQ(outcome.outcome, own_join_outcome::failed);
    EXPECT_EQ(outcome.error, r.text);
    EXPECT_EQ(config_bytes(), before);
    EXPECT_FALSE(fs::exists(keys_file()));
  }
  // No row reached activation, so the runtime must not be running.
  EXPECT_FALSE(team_.proxy_url().has_value());
}

TEST_F(own_join, a_refused_redemption_is_followed_by_a_new_invitation) {
  const std::vector<std::string> invited = {"POST /api/hub/invites", "POST /api/hub/invites/redeem"};
  store({own_entry(server_.pin())});
  // Only the redemption is replaced. The invitation route still counts, so this attempt uses up
  // "INV-1".
  server_.server().route("POST", "/api/hub/invites/redeem",
                         scripted_reply::json(400, {{"error", {{"type", "invalid_code"}}}}));
  EXPECT_EQ(attempt().error, "Deze code klopt niet of is verlopen.");
  serve_invites();
  server_.server().clear_log();
  ASSERT_EQ(attempt().outcome, own_join_outcome::joined);
  // The second attempt must not offer the old code again: the fixture would refuse "INV-1" once
  // "INV-2" has been handed out.
  EXPECT_EQ(targets(), invited);
}

TEST_F(own_join, hub_keys_that_cannot_be_saved_leave_the_config_alone_and_are_never_replaced) {
  store({own_entry(server_.pin())});
  const std::string before = config_bytes();
  // A folder in the place of hub-keys.json makes saving fail. As the key is saved before the
  // config is touched, the config must come out byte for byte the same.
  fs::create_directories(keys_file());
  const auto outcome = attempt();
  EXPECT_EQ(outcome.outcome, own_join_outcome::failed);
  EXPECT_NE(outcome.error, "");
  EXPECT_EQ(config_bytes(), before);
  EXPECT_TRUE(fs::is_directory(keys_file()));

  // The next attempt asks for a new invitation and joins once the file can be written.
  fs::remove(keys_file());
  server_.server().clear_log();
  ASSERT_EQ(attempt().outcome, own_join_outcome::joined);
  EXPECT_EQ(targets(), (std::vector<std::string>{"POST /api/hub/invites", "POST /api/hub/invites/redeem"}));
  // The failed attempt had already redeemed "INV-1" and its key was lost, so the key that gets
  // stored comes from the second invitation.
  EXPECT_EQ(hub_key_for("me-" + server_.pin().substr(0, 12)), "K-2");
}

TEST_F(own_join, hub_keys_that_cannot_be_read_are_kept_aside_whole_before_the_new_key_is_saved) {
  store({own_entry(server_.pin())});
  // Not valid JSON, so the existing keys cannot be merged with the new one. The join goes ahead,
  // but the old content must not be overwritten.
  kit::write_text(keys_file(), "{not json");
  ASSERT_EQ(attempt().outcome, own_join_outcome::joined);
  EXPECT_EQ(hub_key_for("me-" + server_.pin().substr(0, 12)), "K-1");
  std::vector<std::string> kept;
  // The end of the kept file's name is not fixed here, so the folder is searched by prefix.
  // Comparing the whole list proves that there is exactly one such file, with its bytes unchanged.
  for (const auto& f : fs::directory_iterator(home_.app_dir()))
    if (f.path().filename().string().starts_with("hub-keys.json.unreadable-")) kept.push_back(kit::read_text(f.path()));
  EXPECT_EQ(kept, std::vector<std::string>{"{not json"});
}

TEST_F(own_join, a_member_entry_that_cannot_be_saved_keeps_the_key_and_the_next_attempt_replaces_it) {
  store({own_entry(server_.pin())});
  const std::string original = config_bytes();
  // While the first redemption is answered, config.json turns into a folder.
  on_redeem_ = [&] {
    // The config was still readable when the attempt began, so the gate passed. It breaks only
    // now, after which the key can be saved but the member entry cannot.
    fs::remove(config_file());
    fs::create_directories(config_file());
  };
  const auto outcome = attempt();
  EXPECT_EQ(outcome.outcome, own_join_outcome::failed);
  // Sets up the same broken state afresh, so that load_config gives the failure text which the
  // attempt should have passed on.
  fs::remove(config_file());
  fs::create_directories(config_file());
  EXPECT_EQ(outcome.error, config::load_config().read_failure.text.value_or("?"));
  const std::string member_id = "me-" + server_.pin().substr(0, 12);
  // The key was saved before the entry failed and is not rolled back.
  EXPECT_EQ(hub_key_for(member_id), "K-1");

  // An attempt that cannot read config.json fails with the read error's text, before any request.
  on_redeem_ = nullptr;
  server_.server().clear_log();
  const auto unreadable = attempt();
  EXPECT_EQ(unreadable.outcome, own_join_outcome::failed);
  EXPECT_EQ(unreadable.error, outcome.error);
  EXPECT_EQ(targets(), std::vector<std::string>{});

  fs::remove(config_file());
  // The original config has the own entry but no member entry. The stored "K-1" is not enough by
  // itself, so the attempt asks for an invitation again and "K-2" takes its place.
  kit::write_text(config_file(), original);
  ASSERT_EQ(attempt().outcome, own_join_outcome::joined);
  EXPECT_EQ(targets(), (std::vector<std::string>{"POST /api/hub/invites", "POST /api/hub/invites/redeem"}));
  EXPECT_EQ(hub_key_for(member_id), "K-2");
}

TEST_F(own_join, an_active_server_that_cannot_be_saved_leaves_a_membership_the_next_attempt_activates) {
  const std::string member_id = "me-" + server_.pin().substr(0, 12);
  // Key and member entry are both present and only active_server is missing, the state left behind
  // when the last save of a join fails.
  store({own_entry(server_.pin()), {member_id, "Tovane Server", server_.url(), server_.pin(), false, "d", "admin"}});
  ASSERT_TRUE(save_hub_keys({{member_id, "K-0"}}));
  const std::string stored = config_bytes();
  fs::remove(config_file());
  fs::create_directories(config_file());
  // Called directly, because a whole attempt would already stop at reading the config and never
  // reach the activation.
  const auto failed = activate_own_membership(app_, member_id);
  ASSERT_FALSE(failed);
  // The runtime must not start for a membership that could not be recorded as active.
  EXPECT_FALSE(team_.proxy_url().has_value());

  fs::remove(config_file());
  kit::write_text(config_file(), stored);
  ASSERT_EQ(attempt().outcome, own_join_outcome::joined);
  // The log was not cleared in this test, so neither the failed activation nor the attempt after
  // it sent an invitation or a redemption.
  EXPECT_EQ(targets(), std::vector<std::string>{});
  EXPECT_EQ(config::load_config().active_server, member_id);
  EXPECT_TRUE(team_.proxy_url().has_value());
}

}  // namespace
}  // namespace tovane::hub
