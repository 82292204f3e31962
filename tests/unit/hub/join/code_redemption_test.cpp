/*
 * Checks redeem_code, which trades a pairing code for a JoinGrant, against a fake team server. The
 * address, fingerprint and kind are checked before any traffic; then the code and the names from
 * the environment are posted to the endpoint of that kind. A 2xx reply with a text key fills the
 * grant, and every other outcome tested becomes a Dutch error text chosen by status and, for some
 * statuses, by the error type in the body. The last test covers json_error_type, which finds that
 * type, on its own.
 */
#include "hub/join/code_redemption.hpp"

#include <gtest/gtest.h>

#include "app/test_app.hpp"
#include "home/temp_home.hpp"
#include "net/fake_team_server.hpp"
#include "net/run_sync.hpp"

namespace tovane::hub {
namespace {

using namespace std::chrono_literals;
using kit::scripted_reply;

class redemption : public ::testing::Test {
 protected:
  void SetUp() override {
    // The blanks around the name are there to be trimmed: the posted display_name is expected to
    // be "Anna".
    home_.set_env("USERNAME", " Anna ");
    home_.set_env("COMPUTERNAME", "WERKPLEK-1");
  }

  result<JoinGrant> redeem(std::string url, std::string code, std::string fp, std::string kind) {
    // run_sync returns once the coroutine has finished, so the arguments held by this call outlive
    // it.
    return kit::run_sync(app_.executor(), redeem_code(app_, url, code, fp, kind));
  }
  result<JoinGrant> redeem_with(const scripted_reply& reply, std::string kind = "invite") {
    // Any kind other than "claim" gets the invite route, so this helper suits the two valid kinds
    // alone.
    const std::string path = kind == "claim" ? "/api/hub/claim/redeem" : "/api/hub/invites/redeem";
    server_.server().route("POST", path, reply);
    return redeem(server_.url(), "ABCD-1234", server_.pin(), kind);
  }

  kit::temp_home home_;
  // A faster clock: the 15-second limit lasts 1.5 s.
  kit::test_app app_{10.0};
  kit::fake_team_server server_;
};

TEST_F(redemption, posts_the_code_and_names_as_compact_json_to_the_kinds_endpoint) {
  for (const std::string kind : {"invite", "claim"}) {
    SCOPED_TRACE(kind);
    server_.server().clear_log();
    const std::string path = kind == "claim" ? "/api/hub/claim/redeem" : "/api/hub/invites/redeem";
    server_.server().route("POST", path, scripted_reply::json(200, {{"key", "k"}}));
    // The path after the host is dropped from the request target. The code loses its outer white
    // space, including the no-break space and the line feed, but keeps the blank inside: "AB
    // CD-12".
    auto grant = redeem(server_.url() + "/ignored/path", " \t\u00a0AB CD-12\n", server_.pin(), kind);
    ASSERT_TRUE(grant) << grant.error();
    const auto log = server_.server().requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].target, path);
    EXPECT_EQ(log[0].body,
              R"({"code":"AB CD-12","device_name":"WERKPLEK-1","display_name":"Anna","platform":"windows"})");
    EXPECT_EQ(log[0].header("content-type"), "application/json");
    EXPECT_EQ(log[0].header("x-tovane-client"), std::nullopt);
    // The key is what this exchange is meant to bring, so there is none to send yet.
    EXPECT_EQ(log[0].header("authorization"), std::nullopt);
  }
  server_.server().clear_log();
  // A code of blanks is sent as an empty text, not refused here. The invite route from the loop
  // above still answers it.
  ASSERT_TRUE(redeem(server_.url(), "   ", server_.pin(), "invite"));
  // Ten characters reach just past the closing quote of the empty code.
  EXPECT_EQ(server_.server().requests().at(0).body.substr(0, 10), R"({"code":"")");
}

TEST_F(redemption, each_kind_posts_with_the_host_and_the_body_fields_alone) {
  const std::string host = "Host: " + server_.url().substr(8) + "\n";
  server_.accept_code("ABCD-1234", {{"key", "k"}});
  for (const std::string kind : {"invite", "claim"}) {
    SCOPED_TRACE(kind);
    server_.server().clear_log();
    ASSERT_TRUE(redeem(server_.url(), "ABCD-1234", server_.pin(), kind));
    const auto log = server_.server().requests();
    ASSERT_EQ(log.size(), 1u);
    const std::string path = kind == "claim" ? "/api/hub/claim/redeem" : "/api/hub/invites/redeem";
    // Comparing the whole head means that one extra header, or another order or letter case, fails
    // the test.
    EXPECT_EQ(log[0].head(), "POST " + path + "\n" + host + "content-type: application/json\nContent-Length: " +
                                 std::to_string(log[0].body.size()) + "\n");
  }
}

TEST_F(redemption, success_fills_the_grant_from_the_reply) {
  // A member that is missing or has the wrong type gets its default: server_name null becomes
  // "Tovane Server", role 5 becomes "member" and device_id 7 leaves no id. An empty text is a
  // value and is kept, even for the key.
  struct row {
    const char* name;
    unsigned status;
    std::string body;
    JoinGrant expected;
  };
  const std::string url = server_.url();
  const std::string fp = server_.pin();
  // clang-format off
  const std::vector<row> rows = {
      {"all members", 200, R"({"key":"K1","server_name":"Team","role":"admin","device_id":"d-1","x":1})",
       {"K1", "Team", "admin", url, fp, "d-1"}},
      {"defaults", 200, R"({"key":"K2","server_name":null,"role":5,"device_id":7})",
       {"K2", "Tovane Server", "member", url, fp, std::nullopt}},
      {"empty texts count", 201, R"({"key":"","server_name":"","device_id":""})",
       {"", "", "member", url, fp, std::string()}},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    server_.server().route("POST", "/api/hub/invites/redeem", scripted_reply::text(r.status, r.body));
    // The fingerprint goes in with colons, while the grant is expected to hold the plain form that
    // pin() gives.
    auto grant = redeem(url, "c", server_.certificate().fingerprint_colons(), "invite");
    ASSERT_TRUE(grant) << grant.error();
    EXPECT_EQ(grant->key, r.expected.key);
    EXPECT_EQ(grant->server_name, r.expected.server_name);
    EXPECT_EQ(grant->role, r.expected.role);
    EXPECT_EQ(grant->url, r.expected.url);
    EXPECT_EQ(grant->cert_fp, r.expected.cert_fp);
    EXPECT_EQ(grant->device_id, r.expected.device_id);
  }
}

TEST_F(redemption, each_refusal_gets_its_dutch_text) {
  const std::string full = "Deze server zit vol: er zijn geen plekken meer.";
  const std::string wrong = "Deze code klopt niet of is verlopen.";
  struct row {
    unsigned status;
    std::string body;
    std::string expected;
  };
  // Status and type have to match together. 429 wins over any type, seat_limit counts with 409
  // alone and invalid_code with 400 alone; the type is case-sensitive and must sit inside an error
  // object. Other refusals show the status with its reason phrase, and a 302 is reported rather
  // than followed. A 2xx without a text key is a failure too, even a 204, which has no body.
  const std::vector<row> rows = {
      {429, R"({"error":{"type":"seat_limit"}})", "Te veel pogingen. Wacht even."},
      {409, R"({"error":{"type":"seat_limit"}})", full},
      {409, R"({"error":"seat_limit"})", "De server weigerde de code (409 Conflict)."},
      {409, R"({"error":{"type":"Seat_Limit"}})", "De server weigerde de code (409 Conflict)."},
      {409, R"({"type":"seat_limit"})", "De server weigerde de code (409 Conflict)."},
      {400, R"({"error":{"type":"invalid_code"}})", wrong},
      {400, "", "De server weigerde de code (400 Bad Request)."},
      {400, R"({"error":{"type":"seat_limit"}})", "De server weigerde de code (400 Bad Request)."},
      {403, "<html>no</html>", "De server weigerde de code (403 Forbidden)."},
      {404, "", "De server weigerde de code (404 Not Found)."},
      {413, "", "De server weigerde de code (413 Payload Too Large)."},
      {422, "", "De server weigerde de code (422 Unprocessable Entity)."},
      {500, R"({"error":{"type":"invalid_code"}})", "De server weigerde de code (500 Internal Server Error)."},
      {503, "", "De server weigerde de code (503 Service Unavailable)."},
      {499, "", "De server weigerde de code (499 <unknown status code>)."},
      {302, "", "De server weigerde de code (302 Found)."},
      {200, "not json", "De server stuurde geen sleutel."},
      {200, R"(["key"])", "De server stuurde geen sleutel."},
      {200, R"({"role":"admin"})", "De server stuurde geen sleutel."},
      {200, R"({"key":5})", "De server stuurde geen sleutel."},
      {200, R"({"key":null})", "De server stuurde geen sleutel."},
      {204, "", "De server stuurde geen sleutel."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.status) + " " + r.body);
    // Every body is labelled as JSON, even the HTML and the empty ones, so the label cannot be
    // what tells them apart.
    auto grant = redeem_with(scripted_reply::text(r.status, r.body, "application/json"));
    ASSERT_FALSE(grant);
    EXPECT_EQ(grant.error(), r.expected);
  }
}

TEST_F(redemption, bad_input_is_refused_before_any_traffic) {
  struct row {
    std::string url, fp, kind, expected;
  };
  const std::string fp = server_.pin();
  // The second row has two faults, no host and an unknown kind, and expects the address error: the
  // address is checked before the kind. Kinds must match exactly, so a capital, a leading blank or
  // a plural is refused.
  const std::vector<row> rows = {
      {"http://" + server_.url().substr(8), fp, "invite", "Alleen https:// is toegestaan voor een Tovane Server."},
      {"https://", fp, "bogus", "Geen geldig adres."},
      {server_.url(), fp.substr(1), "invite", "ongeldige vingerafdruk"},
      {server_.url(), fp, "invites", "onbekende koppelcode-soort"},
      {server_.url(), fp, "Invite", "onbekende koppelcode-soort"},
      {server_.url(), fp, " invite", "onbekende koppelcode-soort"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.url + " " + r.kind);
    auto grant = redeem(r.url, "c", r.fp, r.kind);
    ASSERT_FALSE(grant);
    EXPECT_EQ(grant.error(), r.expected);
  }
  // Counted once after the loop, so a connection made by any of the rows would show.
  EXPECT_EQ(server_.server().connections(), 0u);
}

TEST_F(redemption, no_reply_reads_geen_verbinding_with_the_clients_summary) {
  const auto other = kit::test_certificate::self_signed();
  // The server is reached but shows a certificate that does not match this pin, so the exchange
  // ends before a request is logged.
  auto grant = redeem(server_.url(), "c", other.fingerprint(), "invite");
  ASSERT_FALSE(grant);
  // The text names the full request address but not the certificate as the cause.
  EXPECT_EQ(grant.error(), "Geen verbinding met " + server_.url() + ": error sending request for url (" +
                               server_.url("/api/hub/invites/redeem") + ")");
  EXPECT_TRUE(server_.server().requests().empty());

  scripted_reply silent = scripted_reply::json(200, {{"key", "k"}});
  // On this clock the 15 s limit takes 1.5 s of real time; with the extra second the reply comes
  // after 2.5 s, when the client has already given up.
  silent.delay = std::chrono::duration_cast<std::chrono::milliseconds>(app_.clock().real(15s)) + 1s;  // past the limit
  auto late = redeem_with(silent);
  ASSERT_FALSE(late);
  // A timeout reads the same as a wrong certificate. The texts can be equal because both calls use
  // the same address and kind, and the code, which differs, is not part of the message.
  EXPECT_EQ(late.error(), grant.error());
}

TEST_F(redemption, an_error_status_whose_body_stalls_answers_the_status_text_at_the_time_limit) {
  // Read in full, this body would give the text for a full server. It breaks off, so the type
  // stays unknown and the status alone decides; the status had already arrived, so this is not
  // reported as a missing connection.
  scripted_reply stalled = scripted_reply::json(409, {{"error", {{"type", "seat_limit"}}}});
  stalled.stall_after = 5;
  auto grant = redeem_with(stalled);
  ASSERT_FALSE(grant);
  EXPECT_EQ(grant.error(), "De server weigerde de code (409 Conflict).");
}

TEST(json_error_type, finds_the_type_inside_the_error_object_only) {
  struct row {
    const char* body;
    std::optional<json::value> expected;
  };
  // The type is handed back as it stands, so a number comes out as a number and the caller has to
  // compare it with the text it expects. A root or an error member that is not an object gives
  // nullopt instead of failing.
  const std::vector<row> rows = {
      {R"({"error":{"type":"seat_limit"}})", json::value("seat_limit")},
      {R"({"error":{"type":3}})", json::value(3)},
      {R"({"error":["type"]})", std::nullopt},
      {R"({"type":"seat_limit"})", std::nullopt},
      {R"({"error":{"kind":"x"}})", std::nullopt},
      {R"("error")", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.body);
    EXPECT_EQ(json_error_type(json::value::parse(r.body)), r.expected);
  }
}

}  // namespace
}  // namespace tovane::hub
