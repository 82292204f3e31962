/*
 * Runs two operations against servers scripted on the loopback address: reading a list from a
 * local engine, and posting records to a team server. The list test sends a table of replies
 * through one route and compares each outcome as text, with "absent" standing for no list. The
 * import tests script a reply, send through the fixture's import and then read the server's log to
 * see what arrived and how often. That log keeps growing, so the loops clear it at the start of
 * each round.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "app/test_app.hpp"
#include "hub/own_server/record_import.hpp"
#include "json/writer.hpp"
#include "net/fake_team_server.hpp"
#include "net/run_sync.hpp"

namespace tovane::hub {
namespace {

using namespace std::chrono_literals;
using kit::scripted_reply;

// Gives "absent" for no list and "[]" for an empty one, so one string comparison can tell the two
// apart and a failure prints the JSON.
std::string list_text(const std::optional<std::vector<json::value>>& list) {
  if (!list) return "absent";
  return json::write_compact(json::value(*list));
}

TEST(FetchLocalList, TakesTheListFromAnyAnswerAndKeepsAbsentApartFromEmpty) {
  kit::test_app app;
  kit::loopback_server engine;
  auto client = std::make_shared<const engine_client>(engine_client{std::chrono::seconds(60)});
  struct row {
    std::string name;
    scripted_reply reply;
    std::string list;
  };
  // Complete, this reply would give two items. The row below expects "absent", so a body that is
  // cut short must not yield a shorter list.
  scripted_reply broken_off = scripted_reply::text(200, R"([{"id":"a"},{"id":"b"}])");
  broken_off.stall_after = 10;
  broken_off.break_off = true;
  // A body that parses as JSON gives a list, if need be an empty one; a body that does not parse
  // gives none, and the status plays no part. "conversations" goes before "agents" even when it is
  // no array: {"conversations":{},"agents":[1]} gives [] and not [1].
  const std::vector<row> rows = {
      {"array", scripted_reply::text(200, R"([{"id":"a"},{"id":"b"}])"), R"([{"id":"a"},{"id":"b"}])"},
      {"conversations of numbers", scripted_reply::text(200, R"({"conversations":[1,2]})"), "[1,2]"},
      {"agents only", scripted_reply::text(200, R"({"agents":[{"x":1}]})"), R"([{"x":1}])"},
      {"conversations not an array", scripted_reply::text(200, R"({"conversations":{},"agents":[1]})"), "[]"},
      {"both arrays", scripted_reply::text(200, R"({"agents":[9],"conversations":[1]})"), "[1]"},
      {"other member", scripted_reply::text(200, R"({"projects":[1]})"), "[]"},
      {"member in capitals", scripted_reply::text(200, R"({"Conversations":[1]})"), "[]"},
      {"null", scripted_reply::text(200, "null"), "[]"},
      {"number", scripted_reply::text(200, "5"), "[]"},
      {"string", scripted_reply::text(200, R"("x")"), "[]"},
      {"error status with an array", scripted_reply::text(500, "[1]"), "[1]"},
      {"not found with an array", scripted_reply::text(404, "[2]"), "[2]"},
      {"HTML page", scripted_reply::text(502, "<html>bad gateway</html>", "text/html"), "absent"},
      {"empty body", scripted_reply::text(200, ""), "absent"},
      {"text after the JSON", scripted_reply::text(200, "[1] and more"), "absent"},
      {"body broken off midway", broken_off, "absent"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Scripting the same path again replaces the reply of the row before, so the rows can share
    // one engine and one client.
    engine.route("GET", "/api/conversations", r.reply);
    EXPECT_EQ(list_text(kit::run_sync(app.executor(),
                                      fetch_engine_list(app.executor(), client, engine.url("/api/conversations")))),
              r.list);
  }
  // The route is scripted without a query, yet it answers the request with ?archived=1; the logged
  // target below shows that the query was sent.
  engine.route("GET", "/api/projects", scripted_reply::text(200, "[3]"));
  EXPECT_EQ(list_text(kit::run_sync(app.executor(),
                                    fetch_engine_list(app.executor(), client, engine.url("/api/projects?archived=1")))),
            "[3]");
  EXPECT_EQ(engine.requests_to("/api/projects").back().target, "/api/projects?archived=1");

  // A slow answer passes the client's time-out; an engine that does not listen.
  scripted_reply slow = scripted_reply::text(200, "[1]");
  slow.delay = 2s;
  engine.route("GET", "/api/agents", slow);
  // The reply comes after 2 s and this client waits 200 ms, a margin of ten times, so the time-out
  // comes first on a slow machine too.
  auto quick = std::make_shared<const engine_client>(engine_client{std::chrono::milliseconds(200)});
  EXPECT_EQ(
      list_text(kit::run_sync(app.executor(), fetch_engine_list(app.executor(), quick, engine.url("/api/agents")))),
      "absent");
  std::string gone;
  {
    // Lives just long enough to hand out a URL with a real port. Its destructor runs at the end of
    // the block, before the URL is used.
    kit::loopback_server closed;
    gone = closed.url("/api/agents");
  }
  EXPECT_EQ(list_text(kit::run_sync(app.executor(), fetch_engine_list(app.executor(), client, gone))), "absent");
}

class ImportRecords : public ::testing::Test {
 protected:
  // Pins the fake server's own certificate, so the handshake passes and the tests see just the
  // import's behaviour.
  std::shared_ptr<const pinned_client> client() {
    return std::make_shared<const pinned_client>(*build_pinned_client(server.pin(), std::chrono::seconds(120)));
  }
  result<net::http_response> import(const std::string& url, std::optional<std::string> device,
                                    const std::string& key = "k1") {
    // "name" stands before "id" on purpose: the body expected on the wire has "id" first, which
    // shows that the members are sorted when written.
    json::value records = {{"projects", json::value::array({{{"name", "P"}, {"id", "p1"}}})}};
    return kit::run_sync(app.executor(), import_records(client(), team_target{"", url, "", key, std::move(device)},
                                                        records, app.clock()));
  }
  kit::test_app app{1000.0};
  kit::fake_team_server server;
};

TEST_F(ImportRecords, SendsOnceOnSuccessWithKeyClientHeaderAndSortedBody) {
  // 200 and 299 are the ends of the success range; the next test takes 300 as a failure. A 204
  // carries no body, hence the empty text for it.
  for (unsigned status : {200u, 201u, 204u, 299u}) {
    SCOPED_TRACE(status);
    server.server().clear_log();
    server.server().route("POST", "/api/import/records", scripted_reply::text(status, status == 204 ? "" : "{}"));
    auto outcome = import(server.url(), "dev-1");
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->status, status);
    // The server sends "{}" for three of these statuses, yet the outcome's body is empty: on
    // success the caller gets the status without the text.
    EXPECT_TRUE(outcome->body.empty());
    ASSERT_EQ(server.server().requests_to("/api/import/records").size(), 1u);
  }
  const auto sent = server.server().requests_to("/api/import/records")[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.header("authorization"), "Bearer k1");
  EXPECT_EQ(sent.header("x-tovane-client"), "2.1.15/windows/dev-1");
  EXPECT_EQ(sent.header("content-type"), "application/json");
  EXPECT_EQ(sent.body, R"({"projects":[{"id":"p1","name":"P"}]})");

  // The base URL is joined as it stands, so its closing slash doubles the one before "api". The
  // assertion just shows that some HTTP answer came, whatever its status, and back() picks the
  // latest request in the log.
  ASSERT_TRUE(import(server.url() + "/", std::nullopt));
  const auto last = server.server().requests().back();
  EXPECT_EQ(last.target, "//api/import/records");
  EXPECT_EQ(last.header("x-tovane-client"), "2.1.15/windows/");
}

TEST_F(ImportRecords, TriesThreeTimesTenSecondsApartAndGivesTheLastAnswer) {
  // 300 is the first status past the success range. The 4xx codes are retried like the 500, so no
  // status in this row ends the attempts early.
  for (unsigned status : {500u, 300u, 400u, 409u}) {
    SCOPED_TRACE(status);
    server.server().clear_log();
    server.server().route("POST", "/api/import/records", scripted_reply::text(status, "nee"));
    const auto started = std::chrono::steady_clock::now();
    auto outcome = import(server.url(), "d");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, status);
    // Three attempts have two pauses between them, hence twice 10 s, converted by the app's clock
    // to real time. There is no upper bound, as a busy machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2 * app.clock().real(10s));
    const auto sent = server.server().requests_to("/api/import/records");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].body, sent[0].body);
  }
  server.server().clear_log();
  // A connection closed without a reply counts as a failed attempt too. The second attempt gets a
  // 200, so the log holds two requests and not three.
  scripted_reply dropped;
  dropped.close_without_reply = true;
  server.server().route_sequence("POST", "/api/import/records", {dropped, scripted_reply::text(200, "{}")});
  auto outcome = import(server.url(), "d");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->status, 200u);
  EXPECT_EQ(server.server().requests_to("/api/import/records").size(), 2u);
}

TEST_F(ImportRecords, CopiesAtTheCallAndSendsOnTheFirstAwait) {
  server.server().route("POST", "/api/import/records", scripted_reply::text(200, "{}"));
  json::value records = {{"conversations", json::value::array({1})}};
  std::string key = "k";
  // The team_target temporary is gone at the end of this statement, so the pending operation has
  // to own what it needs. The records and the key change before it runs; code that kept references
  // would send the new values.
  auto pending =
      import_records(client(), team_target{"", server.url(), "", key, std::string("d")}, records, app.clock());
  records["conversations"].push_back(2);
  key = "changed";
  // Creating the operation sends nothing; the request goes out when run_sync awaits it.
  EXPECT_TRUE(server.server().requests().empty());
  ASSERT_TRUE(kit::run_sync(app.executor(), std::move(pending)));
  const auto sent = server.server().requests_to("/api/import/records");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"conversations":[1]})");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer k");
}

TEST_F(ImportRecords, AKeyThatCannotBeAHeaderConnectsNowhereButStillPausesTwice) {
  const auto started = std::chrono::steady_clock::now();
  // The control character may not stand in a header value. The hex escape ends before the y, which
  // is no hex digit.
  auto outcome = import(server.url(), "d", "k\x01y");
  EXPECT_FALSE(outcome);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2 * app.clock().real(10s));
  EXPECT_EQ(server.server().connections(), 0u);
  // The device id goes into the x-tovane-client header, so a newline in it stops the request
  // before a connection, just as the bad key does.
  auto bad_device = import(server.url(), std::string("d\n"));
  EXPECT_FALSE(bad_device);
  EXPECT_EQ(server.server().connections(), 0u);
}

}  // namespace
}  // namespace tovane::hub
