/*
 * Drives compute_share against a fake engine and a fake team server and checks the answer, the
 * requests each peer received and their bodies. Sharing goes through a fixed chain: read the
 * engine's status, enable its network if needed, switch sharing on, fetch the server's identity,
 * have the engine trust it, and offer the node to the server. Withdrawing reads the status,
 * deletes the offer and switches sharing off. Tests break one link at a time and check that later
 * steps are not reached and what stays switched on.
 */
#include "hub/compute/compute_share.hpp"

#include <gtest/gtest.h>

#include "common/wait_for.hpp"
#include "compute_fixture.hpp"
#include "json/writer.hpp"

namespace tovane::hub {
namespace {

using namespace std::chrono_literals;
using kit::scripted_reply;

// Cases copy this object and change accepts_lent_models; the other members end up in the trust
// request.
json::value server_identity() {
  // clang-format off
  return {{"node_id", "srv-node"}, {"name", "Kantoor"},  {"pubkey_hex", "ffee"}, {"cert_fp", std::string(64, '8')},
          {"cert_expires_at", "2028-01-01T00:00:00Z"}, {"port", 7000}, {"accepts_lent_models", true}};
  // clang-format on
}

// The offer expected from the fake engine's own status fields plus the platform. It is compared as
// text, so the order of the members matters.
const std::string offer_of_node_1 = R"({"node_id":"node-1","name":"werkplek-1","pubkey_hex":"a1b2c3","cert_fp":")" +
                                    std::string(64, '9') +
                                    R"(","cert_expires_at":"2027-06-01T00:00:00Z","port":7946,"platform":"windows"})";
// The server's identity as the engine receives it: accepts_lent_models is left out, and host is
// put in before port. The host comes from the configured server address, not from the identity
// reply.
const std::string trust_of_server = R"({"node_id":"srv-node","name":"Kantoor","pubkey_hex":"ffee","cert_fp":")" +
                                    std::string(64, '8') +
                                    R"(","cert_expires_at":"2028-01-01T00:00:00Z","host":"127.0.0.1","port":7000})";
// The models are those in the server's reply to the offer, passed on in the same order.
const std::string shared = R"(ok: {"sharing":true,"offered":true,"models":["llama","qwen"]})";
const std::string withdrawn = R"(ok: {"sharing":false,"offered":false})";

// Gives the team server good replies for identity and offer, so a test only has to replace the
// route it wants to fail.
class compute_share_command : public test::compute_fixture {
 protected:
  void SetUp() override {
    // Has to run first: it writes the config and key without which compute_share finds no target.
    compute_fixture::SetUp();
    team_.server().route("GET", "/api/hub/compute/identity", scripted_reply::json(200, server_identity()));
    team_.server().route("POST", "/api/hub/compute/offer",
                         scripted_reply::json(200, {{"models", json::value::array({"llama", "qwen"})}}));
  }
  // Folds both outcomes into one string, "ok: " with compact JSON or "error: " with the text, so a
  // single comparison covers them. The error must hold a JSON string, or get would fail.
  std::string share(bool on) {
    const auto answer = kit::run_sync(app_.executor(), compute_share(app_, on));
    if (!answer) return "error: " + answer.error().get<std::string>();
    return "ok: " + json::write_compact(*answer);
  }
  // Leaves share_models at its default, so a test can see the switch being made.
  static kit::engine_network_state running() { return {.enabled = true, .running = true}; }
  // Returns the first matching body in the log, which is why tests with several rows clear the
  // logs. "(none)" means no such request came, as opposed to an empty body.
  static std::string body_of(const kit::loopback_server& server, std::string_view method, std::string_view path) {
    for (const auto& r : server.requests())
      if (r.method == method && r.path == path) return r.body;
    return "(none)";
  }
};

TEST_F(compute_share_command, offering_with_the_network_running_switches_sharing_on_trusts_and_offers) {
  engine_.set_state(running());
  EXPECT_EQ(share(true), shared);
  // Each peer keeps its own log, so the order is checked per peer and not between the two.
  EXPECT_EQ(lines(engine_.server()), (std::vector<std::string>{"GET /api/network/status", "PUT /api/network/sharing",
                                                               "POST /api/network/trust"}));
  EXPECT_EQ(lines(team_.server()),
            (std::vector<std::string>{"GET /api/hub/compute/identity", "POST /api/hub/compute/offer"}));
  EXPECT_EQ(body_of(engine_.server(), "PUT", "/api/network/sharing"), R"({"enabled":true})");
  EXPECT_EQ(body_of(engine_.server(), "POST", "/api/network/trust"), trust_of_server);
  EXPECT_EQ(body_of(team_.server(), "POST", "/api/hub/compute/offer"), offer_of_node_1);
  for (const auto& r : team_.server().requests()) {
    EXPECT_EQ(r.header("authorization"), "Bearer key-1");
    EXPECT_EQ(r.header("x-tovane-client"), "2.1.15/windows/dev-1");
  }
  // The server's key and the client header must stay out of requests to the local engine. A
  // content type is expected only where there is a body.
  for (const auto& r : engine_.server().requests()) {
    EXPECT_EQ(r.header("authorization"), std::nullopt);
    EXPECT_EQ(r.header("x-tovane-client"), std::nullopt);
    if (!r.body.empty()) {
      EXPECT_EQ(r.header("content-type"), "application/json");
    }
  }
  EXPECT_TRUE(engine_.state().share_models);
}

TEST_F(compute_share_command, a_network_not_both_enabled_and_running_is_switched_on_and_read_again) {
  struct row {
    const char* name;
    kit::engine_network_state state;
  };
  const std::vector<row> rows = {
      {"off", {}},
      {"enabled but not running", {.enabled = true}},
      {"running but not enabled", {.running = true}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    clear_logs();
    // Sets the state again for each row, because the run before has switched the network on.
    engine_.set_state(r.state);
    EXPECT_EQ(share(true), shared);
    // The second status read follows the enable request and is the one that decides whether to go
    // on.
    EXPECT_EQ(lines(engine_.server()), (std::vector<std::string>{"GET /api/network/status", "POST /api/network/enable",
                                                                 "GET /api/network/status", "PUT /api/network/sharing",
                                                                 "POST /api/network/trust"}));
    // An empty string here means that the request was sent without a body; a request never sent
    // would give "(none)".
    EXPECT_EQ(body_of(engine_.server(), "POST", "/api/network/enable"), "");
  }
}

TEST_F(compute_share_command, a_network_that_does_not_run_fails_after_sharing_was_switched_on) {
  struct row {
    const char* name;
    // The status is read twice, before and after enabling; a list of one reply has to serve both
    // reads.
    std::vector<scripted_reply> statuses;
    std::string answer;
  };
  // Takes any JSON value, since a bind_error that is not text must give way to the fixed wording
  // about the port.
  const auto stopped = [](json::value bind_error) {
    return scripted_reply::json(200, {{"enabled", true}, {"running", false}, {"bind_error", std::move(bind_error)}});
  };
  // clang-format off
  const std::vector<row> rows = {
      {"bind error text", {stopped("poort 7946 is bezet")},
       "error: Het netwerk van deze computer draait niet: poort 7946 is bezet"},
      {"bind error not text", {stopped(5)}, "error: Het netwerk van deze computer draait niet: de poort is bezet"},
      {"status never an object", {scripted_reply::text(200, "hallo")},
       "error: Het netwerk van deze computer draait niet: de poort is bezet"},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    clear_logs();
    engine_.server().route_sequence("GET", "/api/network/status", r.statuses);
    EXPECT_EQ(share(true), r.answer);
    // Sharing is switched on before the running check fails, and the failure does not undo it.
    // Trust is never requested and the server hears nothing.
    EXPECT_EQ(lines(engine_.server()),
              (std::vector<std::string>{"GET /api/network/status", "POST /api/network/enable",
                                        "GET /api/network/status", "PUT /api/network/sharing"}));
    EXPECT_TRUE(team_.server().requests().empty());
    EXPECT_TRUE(engine_.state().share_models);
  }
}

// The node's fields are copied without checking their type: the number 42 stays a number and an
// empty id stays empty.
TEST_F(compute_share_command, the_offer_carries_the_status_read_last_as_it_is) {
  struct row {
    const char* name;
    std::vector<scripted_reply> statuses;
    std::string offer;
  };
  const auto with_node = [](json::value node_id) {
    return scripted_reply::json(200, {{"enabled", true}, {"running", true}, {"node_id", std::move(node_id)}});
  };
  // Members absent from the status are sent as null instead of being dropped, platform included.
  const std::string rest =
      R"(,"name":null,"pubkey_hex":null,"cert_fp":null,"cert_expires_at":null,"port":null,"platform":null})";
  // clang-format off
  const std::vector<row> rows = {
      {"numeric node id", {with_node(42)}, R"({"node_id":42)" + rest},
       {"empty node id", {with_node("")}, R"({"node_id":"")" + rest},
       {"first status not an object, second running", {scripted_reply::text(200, "hallo"), with_node("n2")},
        R"({"node_id":"n2")" + rest},
  };
  // clang-format on
  for (const auto& r : rows) {
    // In the last row "hallo" counts as a network that is not running, so it is enabled and read
    // again; the offer then carries "n2" from the second read.
    SCOPED_TRACE(r.name);
    clear_logs();
    engine_.server().route_sequence("GET", "/api/network/status", r.statuses);
    EXPECT_EQ(share(true), shared);
    EXPECT_EQ(body_of(team_.server(), "POST", "/api/hub/compute/offer"), r.offer);
  }
}

TEST_F(compute_share_command, the_identity_decides_whether_lent_models_are_welcome) {
  engine_.set_state(running());
  struct row {
    const char* name;
    scripted_reply identity;
    std::string answer, trust;
  };
  // A missing member and the text "false" both count as welcome; of these variants just the
  // boolean false refuses.
  json::value without = server_identity();
  without.erase("accepts_lent_models");
  json::value refusing = server_identity();
  refusing["accepts_lent_models"] = false;
  json::value odd = server_identity();
  odd["accepts_lent_models"] = "false";
  // A 200 reply that is not JSON does not stop the command: its fields become null, while host is
  // still known from the configured address.
  const std::string nulls =
      R"({"node_id":null,"name":null,"pubkey_hex":null,"cert_fp":null,"cert_expires_at":null,"host":"127.0.0.1","port":null})";
  const std::vector<row> rows = {
      {"member missing", scripted_reply::json(200, without), shared, trust_of_server},
      {"member not boolean", scripted_reply::json(200, odd), shared, trust_of_server},
      {"refused", scripted_reply::json(200, refusing), "error: Deze server gebruikt de modellen van leden niet.",
       "(none)"},
      {"200 not JSON", scripted_reply::text(200, "<html>hallo</html>"), shared, nulls},
  };
  for (const auto& r : rows) {
    // The logs must be empty for each row, or body_of would return the trust request of an earlier
    // one.
    SCOPED_TRACE(r.name);
    clear_logs();
    team_.server().route("GET", "/api/hub/compute/identity", r.identity);
    EXPECT_EQ(share(true), r.answer);
    EXPECT_EQ(body_of(engine_.server(), "POST", "/api/network/trust"), r.trust);
  }
  // The refusal leaves sharing on at the engine.
  EXPECT_TRUE(engine_.state().share_models);
}

// The message is the step's label, the status and the reply's error member: text as it is, other
// JSON in compact form, null as "null", and nothing after the blank when the member is absent. So
// {"error":{"code":1}} with 403 ends in 403 {"code":1}.
TEST_F(compute_share_command, a_labelled_reply_outside_2xx_fails_with_label_status_and_error) {
  engine_.set_state({});
  struct row {
    const char* name;
    // Only marks which peer should fail; the request itself goes to a new peer made for the row.
    kit::loopback_server* peer;
    std::string method, path;
    scripted_reply reply;
    std::string answer;
  };
  // The status row answers 500 with running set to true, which shows that the status code is
  // judged before the body.
  const std::vector<row> rows = {
      {"status", &engine_.server(), "GET", "/api/network/status", scripted_reply::json(500, {{"running", true}}),
       "error: status: 500 "},
      {"enable", &engine_.server(), "POST", "/api/network/enable", scripted_reply::json(503, {{"error", "kapot"}}),
       "error: netwerk aanzetten: 503 kapot"},
      {"sharing", &engine_.server(), "PUT", "/api/network/sharing", scripted_reply::text(400, "nee"),
       "error: delen aanzetten: 400 "},
      {"identity", &team_.server(), "GET", "/api/hub/compute/identity",
       scripted_reply::json(403, {{"error", {{"code", 1}}}}), R"(error: identiteit van de server: 403 {"code":1})"},
      {"trust", &engine_.server(), "POST", "/api/network/trust", scripted_reply::json(500, {{"error", nullptr}}),
       "error: de server vertrouwen: 500 null"},
      {"offer", &team_.server(), "POST", "/api/hub/compute/offer",
       scripted_reply::json(409, {{"error", "al aangeboden"}}), "error: aanbieden aan de server: 409 al aangeboden"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // New peers per row keep the failing route of one row from breaking the next.
    kit::fake_engine_network engine;
    // Reuses the fixture's certificate, so the fingerprint already in the config still matches.
    kit::fake_team_server team(kit::team_server_options{team_.certificate()});
    team.server().route("GET", "/api/hub/compute/identity", scripted_reply::json(200, server_identity()));
    team.server().route("POST", "/api/hub/compute/offer", scripted_reply::json(200, {{"models", nullptr}}));
    // Translates the fixture's peer named in the row into its counterpart created above.
    kit::loopback_server& peer = r.peer == &team_.server() ? team.server() : engine.server();
    // Comes after the good routes, because it has to replace one of them in the identity and offer
    // rows.
    peer.route(r.method, r.path, r.reply);
    config::AppConfig cfg = config::load_config();
    cfg.engine_url = engine.url();
    // Only the addresses change; the server's id stays, so the stored key is still found.
    cfg.servers[0].url = team.url();
    ASSERT_TRUE(config::save_config(cfg));
    EXPECT_EQ(share(true), r.answer);
  }
}

// Any of these successes will do: 201 is accepted like 200, and a body that is not JSON costs only
// the list of models.
TEST_F(compute_share_command, an_offer_reply_without_models_answers_models_null) {
  engine_.set_state(running());
  team_.server().route("POST", "/api/hub/compute/offer", scripted_reply::text(201, "geen json"));
  EXPECT_EQ(share(true), R"(ok: {"sharing":true,"offered":true,"models":null})");
}

TEST_F(compute_share_command, requests_without_a_response_fail_with_the_clients_summary) {
  engine_.set_state(running());
  scripted_reply closes;
  closes.close_without_reply = true;
  const std::string identity_url = team_.url("/api/hub/compute/identity");
  {
    SCOPED_TRACE("engine down");
    const auto base = engine_.url();
    config::AppConfig cfg = config::load_config();
    // Nothing is expected to listen on port 1, so the status request gets no response. The old
    // address is put back afterwards for the blocks that follow.
    cfg.engine_url = "http://127.0.0.1:1";
    ASSERT_TRUE(config::save_config(cfg));
    EXPECT_EQ(share(true),
              "error: De eigen engine is niet bereikbaar: error sending request for url "
              "(http://127.0.0.1:1/api/network/status)");
    cfg.engine_url = base;
    ASSERT_TRUE(config::save_config(cfg));
  }
  {
    SCOPED_TRACE("sharing switch unanswered");
    // The missing response is reported with the client's text alone, without a sentence in front.
    // It also makes withdrawing fail, whereas a 500 from the same switch is tolerated there.
    engine_.server().route("PUT", "/api/network/sharing", closes);
    EXPECT_EQ(share(true),
              "error: error sending request for url (" + engine_.server().url("/api/network/sharing") + ")");
    EXPECT_EQ(share(false),
              "error: error sending request for url (" + engine_.server().url("/api/network/sharing") + ")");
    engine_.server().route("PUT", "/api/network/sharing", scripted_reply::json(200, json::value::object()));
  }
  {
    SCOPED_TRACE("server stalls on the identity");
    scripted_reply stalled;
    // Far longer than the client waits, so the request ends on its time limit; the fixture's
    // faster clock keeps that wait short.
    stalled.delay = 1h;
    team_.server().route("GET", "/api/hub/compute/identity", stalled);
    EXPECT_EQ(share(true), "error: De server is niet bereikbaar: error sending request for url (" + identity_url + ")");
    team_.server().route("GET", "/api/hub/compute/identity", scripted_reply::json(200, server_identity()));
  }
  {
    SCOPED_TRACE("offer unanswered");
    // This route stays broken, which does no harm: the last block already fails at the identity.
    team_.server().route("POST", "/api/hub/compute/offer", closes);
    EXPECT_EQ(share(true), "error: De server is niet bereikbaar: error sending request for url (" +
                               team_.url("/api/hub/compute/offer") + ")");
  }
  {
    SCOPED_TRACE("wrong pin");
    // Pins the fingerprint of another certificate. The connection is refused on that, so no
    // request reaches the server.
    join("dev-1", "key-1", "", kit::test_certificate::self_signed().fingerprint());
    // Earlier blocks left requests in the log, and the check below needs it empty.
    team_.server().clear_log();
    EXPECT_EQ(share(true), "error: De server is niet bereikbaar: error sending request for url (" + identity_url + ")");
    EXPECT_TRUE(team_.server().requests().empty());
  }
}

// An address without "://" cannot be requested at all: the identity request fails as the
// client's builder error, so the check of the address's host is never reached.
TEST_F(compute_share_command, a_server_address_without_a_scheme_fails_at_the_identity_and_reaches_nobody) {
  engine_.set_state(running());
  config::AppConfig cfg = config::load_config();
  // Cuts off the scheme and leaves host and port.
  cfg.servers[0].url = team_.url().substr(std::string("https://").size());
  ASSERT_TRUE(config::save_config(cfg));
  EXPECT_EQ(share(true), "error: De server is niet bereikbaar: builder error");
  // The engine's part before the identity has already run, so sharing was requested; trust comes
  // later and is missing.
  EXPECT_EQ(lines(engine_.server()), (std::vector<std::string>{"GET /api/network/status", "PUT /api/network/sharing"}));
  EXPECT_EQ(team_.server().connections(), 0u);
}

// The device id goes into the client header and the key into the authorization header. A control
// byte in either makes the request unbuildable, so it fails before a connection is opened.
TEST_F(compute_share_command, a_device_id_or_key_with_a_control_byte_reaches_no_server) {
  engine_.set_state(running());
  struct row {
    const char* name;
    std::string device_id, key;
  };
  // The NUL row gives a length of 4 to keep the zero byte, which a plain literal would lose.
  const std::vector<row> rows = {
      {"line feed in device id", "dev\n1", "key-1"},
      {"carriage return in key", "dev-1", "key\r1"},
      {"nul in device id", std::string("dev\0", 4), "key-1"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    join(r.device_id, r.key);
    EXPECT_EQ(share(true), "error: De server is niet bereikbaar: builder error for url (" +
                               team_.url("/api/hub/compute/identity") + ")");
    // Withdrawing still succeeds, since a removal that cannot be sent does not stop sharing from
    // being switched off.
    EXPECT_EQ(share(false), withdrawn);
  }
  EXPECT_EQ(team_.server().connections(), 0u);
}

TEST_F(compute_share_command, without_a_target_fails_with_its_text_and_sends_nothing) {
  struct row {
    const char* name;
    std::optional<std::string> active;
    std::string answer;
  };
  // An id with the "me-" prefix is treated as this computer's own server and gives the same text
  // as no active server. An id absent from the list gets its own message.
  const std::vector<row> rows = {
      {"no active server", std::nullopt,
       "error: Deze computer is zelf de server of is geen client van een server: er is niets om te delen."},
      {"own server", "me-0123456789ab",
       "error: Deze computer is zelf de server of is geen client van een server: er is niets om te delen."},
      {"entry gone", "ffffffffffff", "error: De server is niet meer ingesteld."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    config::AppConfig cfg = config::load_config();
    cfg.active_server = r.active;
    ASSERT_TRUE(config::save_config(cfg));
    EXPECT_EQ(share(true), r.answer);
  }
  config::AppConfig cfg = config::load_config();
  // Makes the target valid again, so the emptied key store is the only cause of the next error.
  cfg.active_server = test::team_id;
  ASSERT_TRUE(config::save_config(cfg));
  ASSERT_TRUE(save_hub_keys({}));
  // Withdrawing needs a complete target too; its tolerance covers the server's answers, not a
  // missing key.
  EXPECT_EQ(share(false), "error: Er is geen sleutel voor deze server.");
  // Joining again stores the key, which leaves the malformed fingerprint as the one thing wrong.
  join("dev-1", "key-1", "", "not a fingerprint");
  EXPECT_EQ(share(true), "error: ongeldige vingerafdruk");
  // Not even the engine was asked anything: the target is resolved before the first request, so
  // these failures leave sharing untouched.
  EXPECT_TRUE(engine_.server().requests().empty());
  EXPECT_EQ(team_.server().connections(), 0u);
}

// The id becomes a single path segment: "../" turns into %2E%2E%2F, a space into %20, "?" into %3F
// and "#" into %23. An id that is empty or not text sends no DELETE, yet sharing is still switched
// off.
TEST_F(compute_share_command, withdrawing_removes_the_offer_by_its_encoded_node_id_and_switches_sharing_off) {
  struct row {
    const char* name;
    json::value node_id;
    std::vector<std::string> server_lines;
  };
  // clang-format off
  const std::vector<row> rows = {
      {"plain id", "node-1", {"DELETE /api/hub/compute/offer/node-1"}},
      {"id that would leave the path", "../../admin x?y#z",
       {"DELETE /api/hub/compute/offer/%2E%2E%2F%2E%2E%2Fadmin%20x%3Fy%23z"}},
      {"numeric id", 7, {}},
      {"empty id", "", {}},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    clear_logs();
    // Starts with sharing on, so the final check that it is off proves that the request took
    // effect.
    engine_.set_state({.enabled = true, .running = true, .share_models = true, .node_id = r.node_id});
    EXPECT_EQ(share(false), withdrawn);
    EXPECT_EQ(lines(team_.server()), r.server_lines);
    for (const auto& q : team_.server().requests()) EXPECT_EQ(q.header("authorization"), "Bearer key-1");
    EXPECT_EQ(lines(engine_.server()),
              (std::vector<std::string>{"GET /api/network/status", "PUT /api/network/sharing"}));
    EXPECT_EQ(body_of(engine_.server(), "PUT", "/api/network/sharing"), R"({"enabled":false})");
    EXPECT_FALSE(engine_.state().share_models);
  }
}

TEST_F(compute_share_command, withdrawing_succeeds_whatever_the_server_or_the_sharing_switch_answers) {
  scripted_reply closes;
  closes.close_without_reply = true;
  struct row {
    const char* name;
    scripted_reply removal, sharing;
  };
  const std::vector<row> rows = {
      {"server refuses", scripted_reply::json(500, {{"error", "x"}}), scripted_reply::json(200, json::value::object())},
      {"server hangs up", closes, scripted_reply::json(200, json::value::object())},
      {"engine answers 500", scripted_reply::json(200, json::value::object()), scripted_reply::text(500, "")},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Replaces the routes for each row, so one side fails while the other answers normally.
    team_.server().route("DELETE", "/api/hub/compute/offer/node-1", r.removal);
    engine_.server().route("PUT", "/api/network/sharing", r.sharing);
    EXPECT_EQ(share(false), withdrawn);
  }
  // Also with the server down altogether.
  config::AppConfig cfg = config::load_config();
  // The sharing route still answers 500 from the last row, so this run succeeds with both sides
  // failing.
  cfg.servers[0].url = "https://127.0.0.1:1";
  ASSERT_TRUE(config::save_config(cfg));
  EXPECT_EQ(share(false), withdrawn);
}

TEST_F(compute_share_command, an_engine_url_ending_in_slashes_loses_them) {
  // Stores the engine address with two extra slashes at its end; joined unchanged to a path it
  // would give "///api/network/status".
  join("dev-1", "key-1", "//");
  engine_.set_state(running());
  EXPECT_EQ(share(true), shared);
  // at(0) throws when the log is empty, so a missing request fails the test instead of reading
  // past the end.
  EXPECT_EQ(engine_.server().requests().at(0).target, "/api/network/status");
}

}  // namespace
}  // namespace tovane::hub
