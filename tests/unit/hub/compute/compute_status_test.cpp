/*
 * Runs compute_status against a scripted engine and a scripted team server, then checks both the
 * answer and what each server logged. The tests store a config and keys, script one or both
 * replies and run the command to its end. In the expected answers, sharing comes from the engine,
 * while offered, accepts and models come from the server. When one side fails, its members take
 * their defaults (sharing false; offered false, accepts true, models 0) and the other side's
 * values stand. Without a usable active server the answer is just available false, and a malformed
 * stored fingerprint makes the whole command fail.
 */
#include "hub/compute/compute_status.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "common/wait_for.hpp"
#include "compute_fixture.hpp"
#include "hub/proxy/team_runtime.hpp"
#include "hub/proxy/team_status.hpp"
#include "json/writer.hpp"
#include "net/http_types.hpp"

namespace tovane::hub {
namespace {

using namespace std::chrono_literals;
using kit::scripted_reply;
using test::team_id;

// Members are set in the order the answer must have them, because the tests compare text. The name
// is fixed, so the entry meant to answer has to be called Kantoor.
json::value available(bool sharing, bool offered, bool accepts, std::uint64_t models) {
  json::value v = json::value::object();
  v["available"] = true;
  v["sharing"] = sharing;
  v["offered"] = offered;
  v["accepts"] = accepts;
  v["models"] = models;
  v["server"] = "Kantoor";
  return v;
}

// googletest builds a new fixture for every test, so a reply scripted in one test is gone in the
// next; within a test it stays until replaced.
class compute_status_command : public test::compute_fixture {
 protected:
  framework::command_result status() { return kit::run_sync(app_.executor(), compute_status(app_)); }
  // The answer as compact text, so member order counts.
  std::string status_text() {
    // A failure gets a prefix that no JSON answer has, so it can never compare equal to an
    // expected answer.
    const auto answer = status();
    return answer ? json::write_compact(*answer) : "error: " + json::write_compact(answer.error());
  }
  // Loops call this again for the same path and rely on the newest reply being the one served.
  void serve_mine(scripted_reply reply) { team_.server().route("GET", "/api/hub/compute/mine", std::move(reply)); }
  void serve_status(scripted_reply reply) { engine_.server().route("GET", "/api/network/status", std::move(reply)); }
};

TEST_F(compute_status_command, asks_the_engine_then_the_server_with_the_member_keys) {
  // No engine reply is scripted here; this state is what makes sharing come out true.
  engine_.set_state({.share_models = true});
  // Both booleans differ from their defaults, so neither can appear in the answer unless it was
  // read from this reply.
  serve_mine(scripted_reply::json(200, {{"offered", true}, {"accepts", false}, {"machines", json::value::array()}}));
  EXPECT_EQ(status_text(), json::write_compact(available(true, true, false, 0)));
  EXPECT_EQ(lines(engine_.server()), std::vector<std::string>{"GET /api/network/status"});
  const auto mine = team_.server().requests();
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0].method + " " + mine[0].target, "GET /api/hub/compute/mine");
  EXPECT_EQ(mine[0].header("authorization"), "Bearer key-1");
  EXPECT_EQ(mine[0].header("x-tovane-client"), "2.1.15/windows/dev-1");
  // The member key and the client header are meant for the team server alone, so the engine must
  // see neither.
  EXPECT_EQ(engine_.server().requests()[0].header("authorization"), std::nullopt);
  EXPECT_EQ(engine_.server().requests()[0].header("x-tovane-client"), std::nullopt);
}

TEST_F(compute_status_command, without_a_target_answers_unavailable_and_sends_nothing) {
  struct row {
    const char* name;
    std::optional<std::string> active;
    bool entry_for_active, key_for_active;
  };
  // Each row takes away one condition and keeps the rest. With no active server, for example,
  // entry and key are still stored under team_id, so the missing choice alone must decide. Ids
  // starting with me- are turned down although entry and key exist, even when nothing follows the
  // prefix.
  const std::vector<row> rows = {
      {"no active server", std::nullopt, true, true},
      {"own server membership", "me-0123456789ab", true, true},
      {"bare me- prefix", "me-", true, true},
      {"entry gone", "ffffffffffff", false, true},
      {"no key", team_id, true, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    config::AppConfig cfg;
    cfg.engine_url = engine_.url();
    if (r.entry_for_active)
      cfg.servers = {
          {r.active.value_or(std::string(team_id)), "Kantoor", team_.url(), team_.pin(), false, "dev-1", "member"}};
    cfg.active_server = r.active;
    ASSERT_TRUE(config::save_config(cfg));
    // The "other" key keeps the store from being empty, so the lookup by id has to be what fails.
    ASSERT_TRUE(save_hub_keys(r.key_for_active ? hub_key_map{{r.active.value_or(std::string(team_id)), "k"}}
                                               : hub_key_map{{"other", "k"}}));
    EXPECT_EQ(status_text(), R"({"available":false})");
  }
  // The logs are not cleared between rows, so these checks cover the whole loop. The connection
  // count is the stricter one: it would also show a connection that carried no request.
  EXPECT_TRUE(engine_.server().requests().empty());
  EXPECT_TRUE(team_.server().requests().empty());
  EXPECT_EQ(team_.server().connections(), 0u);
}

TEST_F(compute_status_command, ids_me_and_empty_are_looked_up_like_any_other) {
  // Neither id has the me- prefix: "me" lacks the hyphen. The empty id is a value that is set,
  // unlike the missing active server in the test above.
  for (const std::string id : {"me", ""}) {
    SCOPED_TRACE(id);
    config::AppConfig cfg;
    cfg.engine_url = engine_.url();
    // The lookup must skip the first entry because its id differs. If the last of the two matching
    // entries won, the name in the answer would be Tweede.
    cfg.servers = {{"other", "Ander", team_.url(), team_.pin(), false, std::nullopt, "member"},
                   {id, "Kantoor", team_.url(), team_.pin(), false, std::nullopt, "member"},
                   {id, "Tweede", team_.url(), team_.pin(), false, std::nullopt, "member"}};
    cfg.active_server = id;
    ASSERT_TRUE(config::save_config(cfg));
    ASSERT_TRUE(save_hub_keys({{id, ""}}));
    // The first entry with the id answers; an empty key is still a key.
    EXPECT_EQ(status_text(), json::write_compact(available(false, false, true, 0)));
  }
  // The server reads the value without its trailing blank.
  EXPECT_EQ(team_.server().requests().back().header("authorization"), "Bearer");
  // Without a device id the last part is empty, but its slash stays.
  EXPECT_EQ(team_.server().requests().back().header("x-tovane-client"), "2.1.15/windows/");
}

TEST_F(compute_status_command, reads_the_engine_reply_whatever_its_status) {
  struct row {
    const char* name;
    scripted_reply reply;
    bool sharing;
  };
  // The full text would say true. Expecting false shows that a body that breaks off is not used in
  // part.
  scripted_reply stalled = scripted_reply::text(200, R"({"share_models":true})");
  stalled.stall_after = 5;
  scripted_reply closes;
  closes.close_without_reply = true;
  // Sharing needs a JSON object whose share_models is the boolean true; the text "true" does not
  // count. The status is ignored, so a 500 with a good body still counts.
  const std::vector<row> rows = {
      {"status 500 sharing", scripted_reply::json(500, {{"share_models", true}}), true},
      {"not sharing", scripted_reply::json(200, {{"share_models", false}}), false},
      {"text true", scripted_reply::json(200, {{"share_models", "true"}}), false},
      {"garbage", scripted_reply::text(200, "{share_models: true"), false},
      {"array", scripted_reply::json(200, json::value::array({true})), false},
      {"closes without reply", closes, false},
      {"stalls mid-body", stalled, false},
  };
  serve_mine(scripted_reply::json(200, {{"offered", true}}));
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The request count below is per row, so the log has to start empty.
    clear_logs();
    serve_status(r.reply);
    EXPECT_EQ(status_text(), json::write_compact(available(r.sharing, true, true, 0)));
    // The server is asked in every case.
    EXPECT_EQ(team_.server().requests().size(), 1u);
  }
}

TEST_F(compute_status_command, a_reply_past_the_cap_is_cut_off_near_the_cap_and_counts_as_unreadable) {
  // A slow clock (the 8 s limit lasts 32 s): the cap, not the deadline, must end the transfer,
  // also in the sanitizer builds.
  kit::test_app patient(0.25);
  scripted_reply over_cap;
  over_cap.endless_body = true;
  // One side gets the endless body and the other a good reply. With the engine cut off, sharing is
  // false and offered true; with the server cut off, it is the other way round.
  for (const bool from_engine : {true, false}) {
    SCOPED_TRACE(from_engine ? "engine" : "server");
    clear_logs();
    serve_status(from_engine ? over_cap : scripted_reply::json(200, {{"share_models", true}}));
    serve_mine(from_engine ? scripted_reply::json(200, {{"offered", true}}) : over_cap);
    const auto answer = kit::run_sync(patient.executor(), compute_status(patient));
    ASSERT_TRUE(answer);
    EXPECT_EQ(json::write_compact(*answer), json::write_compact(available(!from_engine, from_engine, true, 0)));
    auto& peer = from_engine ? engine_.server() : team_.server();
    // The peer may notice the hang-up only after the answer is back, so this waits instead of
    // checking once.
    ASSERT_TRUE(kit::wait_for([&] { return peer.requests().at(0).client_closed_early; }, 30s));
    const std::size_t taken = peer.requests().at(0).body_bytes_taken;
    EXPECT_GE(taken, net::default_body_limit);
    // Socket buffers can take in more than the client reads, so the upper bound leaves room
    // instead of naming an exact count.
    EXPECT_LT(taken, 2 * net::default_body_limit);
  }
}

TEST_F(compute_status_command, an_engine_that_is_not_running_still_lets_the_server_answer) {
  join("dev-1", "key-1", "");
  {
    config::AppConfig cfg = config::load_config();
    // Port 1 on the loopback address normally has no listener, so connecting is refused at once
    // instead of running into the time limit.
    cfg.engine_url = "http://127.0.0.1:1";
    ASSERT_TRUE(config::save_config(cfg));
  }
  serve_mine(scripted_reply::json(200, {{"offered", true}, {"machines", json::value::array({{{"models", 2}}})}}));
  EXPECT_EQ(status_text(), json::write_compact(available(false, true, true, 2)));
}

TEST_F(compute_status_command, reads_the_member_record_only_from_a_whole_2xx_json_reply) {
  struct row {
    const char* name;
    scripted_reply reply;
    json::value expected;
  };
  scripted_reply stalled;
  // Far longer than any wait in this test, so the client has to end the request itself.
  stalled.delay = 1h;
  scripted_reply closes;
  closes.close_without_reply = true;
  const auto none = available(false, false, true, 0);
  // Unlike with the engine, the status matters: a 403 or 500 record is dropped, a 201 is read. A
  // member of the wrong type falls back on its own, so accepts 0 gives true and offered 1 gives
  // false. In the sum just 3 and 4 count, making 7; the 2.0, the -1, the bare 5, the empty object
  // and the text "6" add nothing.
  const std::vector<row> rows = {
      {"403 with offered", scripted_reply::json(403, {{"offered", true}}), none},
      {"500", scripted_reply::json(500, {{"offered", true}, {"accepts", false}}), none},
      {"garbage", scripted_reply::text(200, "offered"), none},
      {"not an object", scripted_reply::json(200, json::value::array({1})), none},
      {"closes without reply", closes, none},
      {"stalls", stalled, none},
      {"201 record", scripted_reply::json(201, {{"offered", true}, {"accepts", true}}),
       available(false, true, true, 0)},
      {"accepts not boolean", scripted_reply::json(200, {{"accepts", 0}, {"offered", 1}}), none},
      {"models summed",
       scripted_reply::text(
           200, R"({"machines":[{"models":3},{"models":2.0},{"models":-1},5,{},{"models":4},{"models":"6"}]})"),
       available(false, false, true, 7)},
      {"machines not an array", scripted_reply::json(200, {{"machines", {{"models", 3}}}}), none},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Without this, log[0] below could be a request from an earlier row.
    clear_logs();
    serve_mine(r.reply);
    EXPECT_EQ(status_text(), json::write_compact(r.expected));
    // A client that gave up hung up rather than holding the connection open.
    if (r.reply.delay.count() > 0) {
      EXPECT_TRUE(kit::wait_for(
          [&] {
            const auto log = team_.server().requests_to("/api/hub/compute/mine");
            return !log.empty() && log[0].client_closed_early;
          },
          30s));
    }
  }
}

TEST_F(compute_status_command, a_server_showing_another_certificate_is_not_asked) {
  kit::team_server_options other_options;
  other_options.certificate = kit::test_certificate::self_signed();
  kit::fake_team_server impostor(other_options);
  // The entry pins the fake server's certificate but points at the impostor.
  config::AppConfig cfg = config::load_config();
  cfg.servers[0].url = impostor.url();
  ASSERT_TRUE(config::save_config(cfg));
  // This reply would turn offered true, so a false in the answer shows that nothing was read from
  // the impostor.
  impostor.server().route("GET", "/api/hub/compute/mine", scripted_reply::json(200, {{"offered", true}}));
  EXPECT_EQ(status_text(), json::write_compact(available(false, false, true, 0)));
  // The pin check fails during the handshake, before the request with the member key goes out.
  EXPECT_TRUE(impostor.server().requests().empty());
  EXPECT_TRUE(kit::wait_for([&] { return impostor.server().failed_handshakes() == 1; }, 30s));
}

TEST_F(compute_status_command, a_device_id_or_key_with_a_control_byte_sends_nothing_to_the_server) {
  struct row {
    const char* name;
    std::string device_id, key;
  };
  // These values would end up in request headers, which may not hold such bytes. The last key
  // gives its length of 5 because a plain literal would end at the NUL and leave just "key".
  const std::vector<row> rows = {
      {"line feed in device id", "dev\n1", "key-1"},
      {"carriage return in key", "dev-1", "key\r1"},
      {"nul in key", "dev-1", std::string("key\0x", 5)},
  };
  serve_mine(scripted_reply::json(200, {{"offered", true}}));
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    join(r.device_id, r.key);
    EXPECT_EQ(status_text(), json::write_compact(available(false, false, true, 0)));
  }
  EXPECT_EQ(team_.server().connections(), 0u);
}

TEST_F(compute_status_command, an_unusable_stored_fingerprint_fails_before_any_request) {
  // 63 hex digits are an odd count and cannot form whole bytes. Unlike a certificate that does not
  // match, this fails the command instead of giving default values.
  join("dev-1", "key-1", "", std::string(63, 'a'));
  EXPECT_EQ(status_text(), R"(error: "ongeldige vingerafdruk")");
  EXPECT_TRUE(engine_.server().requests().empty());
  EXPECT_EQ(team_.server().connections(), 0u);
}

TEST_F(compute_status_command, an_engine_url_ending_in_slashes_loses_them_and_the_server_url_is_used_as_stored) {
  join("dev-1", "key-1", "//");
  serve_mine(scripted_reply::json(200, {{"offered", false}}));
  ASSERT_TRUE(status());
  // A path put after two remaining slashes would give a target starting with three.
  EXPECT_EQ(lines(engine_.server()), std::vector<std::string>{"GET /api/network/status"});
  EXPECT_EQ(lines(team_.server()), std::vector<std::string>{"GET /api/hub/compute/mine"});
}

TEST_F(compute_status_command, team_status_answers_at_once_while_a_compute_request_stalls) {
  app_.add_state<TeamRuntime>();
  scripted_reply stalled;
  stalled.delay = 1h;
  serve_status(stalled);
  // The command runs on the app's executor and the test thread goes on with the future in hand.
  auto pending =
      boost::asio::co_spawn(app_.executor(), kit::into_optional(compute_status(app_)), boost::asio::use_future);
  // The stall must have begun before team_status is called; otherwise a quick return would prove
  // nothing.
  ASSERT_TRUE(engine_.server().wait_for_requests(1, 30s));
  const json::value team = team_status(app_);
  EXPECT_EQ(team["mode"], "team");
  // A zero wait just polls: the command is still pending after team_status has returned.
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);
  // The engine would stay silent for an hour, so it is the command's own time limit that ends this
  // wait.
  ASSERT_EQ(pending.wait_for(60s), std::future_status::ready);
  const auto answer = *pending.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["sharing"], false);
}

}  // namespace
}  // namespace tovane::hub
