/*
 * Runs the local data copy inside the test process against two scripted fakes and checks its
 * requests, its import bodies, its summary line and its mark in the config. A test scripts the
 * lists and records of the engine, runs the copy to its end, then compares both request logs and
 * the captured stderr. The expected path is projects, archived projects, conversations in batches,
 * then agents one by one. The fakes, the app and the stored config live as long as one test. A
 * copy that ends with ok=true stores own_import_done, after which the next one stops at once, so
 * table tests write the config anew for each row.
 */
#include "hub/own_server/engine_data_copy.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/test_app.hpp"
#include "config/config_file.hpp"
#include "home/temp_home.hpp"
#include "hub/hub_keys.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "net/fake_team_server.hpp"
#include "net/run_sync.hpp"

namespace tovane::hub {
namespace {

namespace fs = std::filesystem;
using kit::scripted_reply;

// The id of the second entry that store() writes. The gate test shows that the prefix counts byte
// for byte: "ME-" with the same digits is turned away.
constexpr const char* member_id = "me-0123456789ab";

// A record whose compact JSON text is exactly `size` bytes long.
json::value sized_record(const std::string& id, std::size_t size) {
  // The record is measured with an empty text first, and the rest is filled with 'x', which JSON
  // writes as one byte each. For id "c0" the frame {"id":"c0","text":""} takes 21 bytes, so size
  // 100 gives 79 letters. The size must not be below the frame, or the unsigned subtraction wraps
  // around.
  json::value record = {{"id", id}, {"text", ""}};
  record["text"] = std::string(size - json::write_compact(record).size(), 'x');
  return record;
}

json::value id_list(const std::vector<std::string>& ids) {
  json::value list = json::value::array();
  for (const auto& id : ids) list.push_back({{"id", id}});
  return list;
}

// Undoes percent-encoding byte by byte, so "%C3%A9" becomes the two UTF-8 bytes of one letter. A
// '%' without two characters after it is kept as it is; two characters that do not start with a
// hex digit make std::stoi throw.
std::string decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The local engine: scripted lists, and records found by the decoded path segment after the
// collection ("projects/ID", "conversations/ID", "agents/ID/export").
class local_engine {
 public:
  local_engine() {
    // Both project lists share one path, so only the query in the raw target tells them apart.
    server.route("GET", "/api/projects", [this](const kit::logged_request& r) {
      return reply(r.target.ends_with("?archived=1") ? "archived" : "projects");
    });
    server.route("GET", "/api/conversations", [this](const kit::logged_request&) { return reply("conversations"); });
    server.route("GET", "/api/agents", [this](const kit::logged_request&) { return reply("agents"); });
    server.fallback([this](const kit::logged_request& r) {
      for (std::string_view prefix : {"/api/projects/", "/api/conversations/", "/api/agents/"}) {
        // Records have no route of their own and end up here. The name looked up in answers_ is
        // the path without "/api/", with its id decoded: "/api/agents/a%2Fb/export" looks up
        // "agents/a/b/export".
        if (!r.path.starts_with(prefix)) continue;
        std::string_view rest = std::string_view(r.path).substr(prefix.size());
        std::string suffix;
        if (prefix == "/api/agents/") {
          // An agent is served only as a POST to its export; another method or path leaves the
          // loop for the 404 below. The 7 is the length of "/export".
          if (!rest.ends_with("/export") || r.method != "POST") break;
          rest.remove_suffix(7);
          suffix = "/export";
        }
        // Looked for before decoding: an encoded slash belongs to the id, while a bare one means
        // the id was split over several segments and gets no record.
        if (rest.find('/') != std::string_view::npos) break;
        return reply(std::string(prefix.substr(5)) + decoded(rest) + suffix);
      }
      return scripted_reply::text(404, "no route");
    });
  }
  void set(const std::string& name, scripted_reply answer) {
    // The lock lets a test change an answer while a handler may be looking one up.
    std::lock_guard lock(mutex_);
    answers_[name] = std::move(answer);
  }
  void set(const std::string& name, const json::value& body) { set(name, scripted_reply::json(200, body)); }
  // Conversations c0.. with records of these compact sizes.
  void conversations(const std::vector<std::size_t>& sizes) {
    // The new list replaces the former one, but records of an earlier, longer list stay in
    // answers_. They do no harm, as the copy asks only for ids that the list names.
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      ids.push_back("c" + std::to_string(i));
      set("conversations/" + ids.back(), sized_record(ids.back(), sizes[i]));
    }
    set("conversations", id_list(ids));
  }
  // The raw targets of the requests after the list requests, in order.
  std::vector<std::string> targets() const {
    // Takes the whole log, list requests included, with the targets still encoded, so a test can
    // compare both the order and the encoding.
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  kit::loopback_server server;

 private:
  // A list that no test has set is an empty array, so a test scripts only the kinds it is about
  // and the others do not clear ok. A record that was not set is a 404 page that is not JSON.
  scripted_reply reply(const std::string& name) {
    std::lock_guard lock(mutex_);
    const auto found = answers_.find(name);
    if (found != answers_.end()) return found->second;
    if (name == "projects" || name == "archived" || name == "conversations" || name == "agents")
      return scripted_reply::json(200, json::value::array());
    return scripted_reply::text(404, "<html>not found</html>", "text/html");
  }
  std::mutex mutex_;
  std::map<std::string, scripted_reply> answers_;
};

// One import as the server received it, with the number of local requests made before it.
struct received_import {
  json::value body;
  std::size_t local_requests_before = 0;
};

// Ties the copy to its two fakes: store() points the config at them, copy() runs one launch, and
// imports_ and statuses_ carry what passes between the import handler and the test, both under
// mutex_.
class LocalDataCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    store([](config::AppConfig&) {});
    ASSERT_TRUE(save_hub_keys({{member_id, "key-1"}}));
    team.server().route("POST", "/api/import/records", [this](const kit::logged_request& r) {
      std::lock_guard lock(mutex_);
      // The length of the engine's log at this moment places the import among the local requests,
      // which shows when a batch was sent. The body must be valid JSON, since the parse result is
      // used unchecked.
      imports_.push_back({*json::parse_strict(r.body), engine.server.requests().size()});
      // The last status is never taken off, so front() has a value for every later import. {409,
      // 409, 409, 200} refuses three imports and accepts all that follow.
      const unsigned status = statuses_.front();
      if (statuses_.size() > 1) statuses_.pop_front();
      return scripted_reply::text(status, "{}");
    });
    team.server().route("POST", "/api/agents/import", scripted_reply::text(200, "{}"));
  }

  // Writes the config: the member entry of the fake server in use, the local engine's address.
  void store(const std::function<void(config::AppConfig&)>& change) {
    // Starts from a fresh config each time, which also takes back the own_import_done of an
    // earlier copy. Both entries carry the same address and pin; the member entry is servers[1],
    // the index the tests change.
    config::AppConfig cfg;
    cfg.engine_url = engine.server.base_url();
    cfg.servers = {{"own-entry", "Own", team.url(), team.pin(), true, std::nullopt, "admin"},
                   {member_id, "Own", team.url(), team.pin(), false, std::string("dev-7"), "admin"}};
    cfg.active_server = member_id;
    // Runs last before the save, so a test can override any of the fields above.
    change(cfg);
    ASSERT_TRUE(config::save_config(cfg));
  }
  // A fresh run: the stored config, no imports seen, every import accepted, empty request logs.
  void reset() {
    // Leaves the engine's scripted answers, the routes and the hub keys as they are. A row that
    // needs other lists or records has to set them itself.
    store([](config::AppConfig&) {});
    {
      std::lock_guard lock(mutex_);
      imports_.clear();
      statuses_ = {200};
    }
    engine.server.clear_log();
    team.server().clear_log();
  }
  // Answers of the records imports in turn; the last one repeats.
  void import_statuses(std::deque<unsigned> statuses) {
    // The queue must not be empty, because the import handler reads its front without a check.
    std::lock_guard lock(mutex_);
    statuses_ = std::move(statuses);
  }
  // Runs the copy and answers its summary line.
  std::string copy() { return copy_on(app); }
  std::string copy_on(kit::test_app& on) {
    // The summary goes to stderr, and run_sync returns when the copy has ended, so the captured
    // text is complete. A comparison with the whole string therefore also shows that nothing else
    // was printed; a copy stopped by the gate gives "".
    testing::internal::CaptureStderr();
    kit::run_sync(on.executor(), copy_engine_data(on));
    return testing::internal::GetCapturedStderr();
  }
  std::vector<received_import> imports() {
    std::lock_guard lock(mutex_);
    return imports_;
  }
  // The number of records in each conversations import.
  std::vector<std::size_t> batch_sizes() {
    // The handler notes an import before it picks the status, so refused tries count too: a batch
    // of 40 refused three times shows up as 40, 40, 40. Project imports are left out.
    std::vector<std::size_t> out;
    for (const auto& i : imports())
      if (i.body.contains("conversations")) out.push_back(i.body["conversations"].size());
    return out;
  }
  // Read from the stored config at each call, as the next launch would see it.
  bool import_done() const { return config::load_config().own_import_done; }

  // Declared first, so the temporary home exists before the app and the fakes are built and is
  // removed after them.
  kit::temp_home home;
  // The clock runs 20 times as fast, so a 60 s limit is over in about 3 s of real time.
  kit::test_app app{20.0};
  local_engine engine;
  kit::fake_team_server team;

 private:
  std::mutex mutex_;
  std::vector<received_import> imports_;
  std::deque<unsigned> statuses_{200};
};

// Each row breaks one condition for the copy. The gate must then end it with no output, no request
// to either side and not one byte of the config changed.
TEST_F(LocalDataCopy, GateEndsQuietlyWithoutARequest) {
  struct row {
    const char* name;
    std::function<void(config::AppConfig&)> change;
    // The key is not part of the config, so change cannot take it away and the row needs a flag.
    bool drop_key = false;
  };
  const std::vector<row> rows = {
      {"copy already done", [](config::AppConfig& c) { c.own_import_done = true; }},
      {"no server in use", [](config::AppConfig& c) { c.active_server.reset(); }},
      {"empty active id", [](config::AppConfig& c) { c.active_server = ""; }},
      {"two bytes me", [](config::AppConfig& c) { c.active_server = "me"; }},
      {"another prefix", [](config::AppConfig& c) { c.active_server = "own-entry"; }},
      {"me- in other case", [](config::AppConfig& c) { c.active_server = "ME-0123456789ab"; }},
      {"no entry with the id", [](config::AppConfig& c) { c.active_server = "me-ffffffffffff"; }},
      {"no key stored", [](config::AppConfig&) {}, true},
      {"fingerprint that is none", [](config::AppConfig& c) { c.servers[1].cert_fp = "zz"; }},
  };
  // Gives the engine something to copy, so a gate that let a row through would show up in the
  // logs.
  engine.conversations({100});
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    store(r.change);
    if (r.drop_key) {
      // Saves a key for the other entry alone, which leaves the member entry without one.
      ASSERT_TRUE(save_hub_keys({{"own-entry", "k"}}));
    }
    const auto config_before = kit::read_text(home.app_dir() / "config.json");
    EXPECT_EQ(copy(), "");
    EXPECT_TRUE(engine.server.requests().empty());
    EXPECT_TRUE(team.server().requests().empty());
    EXPECT_EQ(kit::read_text(home.app_dir() / "config.json"), config_before);
    // Puts the member's key back; otherwise the row after "no key stored" would be stopped by the
    // missing key and not by its own condition.
    ASSERT_TRUE(save_hub_keys({{member_id, "key-1"}}));
  }
}

TEST_F(LocalDataCopy, ConversationBatchesFollowTheCountAndByteBounds) {
  struct row {
    const char* name;
    std::vector<std::size_t> sizes;
    std::vector<std::size_t> batches;
  };
  // A batch goes out when it holds 40 records or when its records together exceed 6,000,000 bytes,
  // and the record that crosses the bound still belongs to it. 3,000,000 + 3,000,000 is not over,
  // so the third record joins and the batch has 3; with 3,000,001 the sum is over after two,
  // giving 2 and 1.
  const std::vector<row> rows = {
      {"85 small records", std::vector<std::size_t>(85, 300), {40, 40, 5}},
      {"exactly 40", std::vector<std::size_t>(40, 300), {40}},
      {"three of 2.5 MB", {2'500'000, 2'500'000, 2'500'000}, {3}},
      {"exactly 6,000,000 bytes waits", {3'000'000, 3'000'000, 100}, {3}},
      {"one byte more sends", {3'000'000, 3'000'001, 100}, {2, 1}},
      {"a record over 6 MB goes at once", {6'500'000, 100, 100}, {1, 2}},
      {"over the bound after small ones", {100, 100, 6'200'000, 100}, {3, 1}},
  };
  // Imports of up to 13 MB: a slower clock keeps the time-outs well above a loaded machine's times.
  kit::test_app slow_app(4.0);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    reset();
    engine.conversations(r.sizes);
    const auto line = copy_on(slow_app);
    EXPECT_EQ(batch_sizes(), r.batches);
    std::size_t total = 0;
    for (auto b : r.batches) total += b;
    EXPECT_EQ(line, "[tovane] team: copied " + std::to_string(total) +
                        " chats and 0 projects from this machine to its "
                        "server (ok=true)\n");
    EXPECT_TRUE(import_done());
    // Each record arrived once, whole, in list order.
    std::size_t next = 0;
    // The index runs on across the imports, so a lost, repeated or reordered record breaks the id
    // comparison at once. With 85 records the third import has to begin at c80. The size check
    // shows that the text was not cut.
    for (const auto& i : imports()) {
      for (const auto& record : i.body["conversations"]) {
        ASSERT_LT(next, r.sizes.size());
        EXPECT_EQ(record["id"], "c" + std::to_string(next));
        EXPECT_EQ(json::write_compact(record).size(), r.sizes[next]);
        ++next;
      }
    }
    EXPECT_EQ(next, r.sizes.size());
  }
}

TEST_F(LocalDataCopy, TheLastBatchGoesRightAfterTheLastIdEvenWhenItsFetchFails) {
  engine.conversations(std::vector<std::size_t>(85, 200));
  copy();
  auto sent = imports();
  ASSERT_EQ(sent.size(), 3u);
  // The two project lists and the conversation list, then the details: each batch follows the
  // detail that completed it, before the next one is asked for.
  EXPECT_EQ(sent[0].local_requests_before, 3u + 40u);
  // The second batch leaves after 80 details: 3 list requests + 80 = 83 requests, with c80 not yet
  // asked for.
  EXPECT_EQ(sent[1].local_requests_before, 3u + 80u);
  // At 88 requests the agent list has not been asked for either, so the remaining 5 records do not
  // wait for the agents.
  EXPECT_EQ(sent[2].local_requests_before, 3u + 85u);

  struct row {
    const char* name;
    scripted_reply last;
    bool ok;
  };
  scripted_reply dropped;
  dropped.close_without_reply = true;
  // Half of a record's body, then the connection breaks off, or stalls past the 60 s limit.
  scripted_reply broken_off = scripted_reply::json(200, sized_record("c12", 4000));
  broken_off.stall_after = 2000;
  broken_off.break_off = true;
  scripted_reply stalled = scripted_reply::json(200, sized_record("c12", 4000));
  // Without break_off the connection stays open after 2000 bytes, so it is the copy's own time
  // limit that ends the wait.
  stalled.stall_after = 2000;
  // The line runs between a reply that arrived whole and one that did not. A whole reply that is
  // not JSON is skipped and ok stays true, while a missing or partial one clears ok, so the next
  // launch tries again.
  const std::vector<row> rows = {
      {"an HTML page is skipped", scripted_reply::text(200, "<html>gone</html>", "text/html"), true},
      {"an empty body is skipped", scripted_reply::text(200, ""), true},
      {"no answer at all", dropped, false},
      {"a body broken off midway", broken_off, false},
      {"a body stalled past the time limit", stalled, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    reset();
    engine.conversations(std::vector<std::size_t>(13, 200));
    // Must come after conversations(), which has just stored a good record for c12.
    engine.set("conversations/c12", r.last);
    const auto line = copy();
    EXPECT_EQ(batch_sizes(), std::vector<std::size_t>{12});
    // 3 lists + 13 details: the failed c12 is asked for first, and then the 12 records held so far
    // are sent, though they fill neither bound.
    EXPECT_EQ(imports().back().local_requests_before, 3u + 13u);
    EXPECT_NE(line.find(std::string("copied 12 chats and 0 projects from this machine to its server (ok=") +
                        (r.ok ? "true" : "false") + ")"),
              std::string::npos);
    EXPECT_EQ(import_done(), r.ok);
  }
}

TEST_F(LocalDataCopy, ProjectsFromBothListsGoInOneImportWithSortedMembers) {
  engine.set("projects",
             json::parse_strict(R"([{"id":"p1"},7,"p9",{"id":7},{"name":"x"},{"id":null},{"id":"p2"},{"id":"html"}])")
                 .value());
  // An object is accepted as a list too, through its "agents" member, even when projects were
  // asked for. The id p1 stands in both lists on purpose.
  engine.set("archived", json::parse_strict(R"({"agents":[{"id":"p1"},{"id":"p3"}]})").value());
  engine.set("projects/p1", json::parse_strict(R"({"z":{"y":[{"b":1,"a":2}],"x":0},"id":"p1","name":"Eén"})").value());
  engine.set("projects/p2", scripted_reply::text(500, R"(["error", {"b":2,"a":1}])"));
  engine.set("projects/p3", json::parse_strict(R"("just text")").value());
  engine.set("projects/html", scripted_reply::text(200, "<html>project</html>", "text/html"));
  const auto line = copy();
  // Items without a string id cause no request: 7, "p9" and the ids 7 and null are passed over.
  // The archived list is asked for only after the records of the first list, and p1 is fetched a
  // second time because ids are not compared between the lists.
  EXPECT_EQ(engine.targets(),
            (std::vector<std::string>{"GET /api/projects", "GET /api/projects/p1", "GET /api/projects/p2",
                                      "GET /api/projects/html", "GET /api/projects?archived=1", "GET /api/projects/p1",
                                      "GET /api/projects/p3", "GET /api/conversations", "GET /api/agents"}));
  const auto sent = team.server().requests_to("/api/import/records");
  ASSERT_EQ(sent.size(), 1u);
  // Members are sorted at every depth, also in objects inside arrays, while arrays keep their
  // order.
  const std::string p1 = R"({"id":"p1","name":"Eén","z":{"x":0,"y":[{"a":2,"b":1}]}})";
  // The 500 reply of p2 is in the import because its body is JSON; the status does not decide. The
  // HTML page is left out, so p1, p2, p1 and p3 make the 4 projects of the summary.
  EXPECT_EQ(sent[0].body, R"({"projects":[)" + p1 + R"(,["error",{"a":1,"b":2}],)" + p1 + R"(,"just text"]})");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer key-1");
  EXPECT_EQ(sent[0].header("x-tovane-client"), "2.1.15/windows/dev-7");
  EXPECT_EQ(line, "[tovane] team: copied 0 chats and 4 projects from this machine to its server (ok=true)\n");
  EXPECT_TRUE(import_done());
}

TEST_F(LocalDataCopy, RefusedImportsClearOkAndTheRestIsStillCopied) {
  struct row {
    const char* name;
    bool with_project;
    std::deque<unsigned> statuses;
    std::vector<std::size_t> sent;  // records per import request, retries included
    unsigned chats;
    bool ok;
    std::size_t import_requests;
  };
  // An import gets up to three tries, and the copy then goes on with the next one. In the first
  // row the projects use up 500, 500, 200 and the batches of 40 and 5 follow: 5 requests. In "last
  // batch refused" the 40 are accepted and the 5 are tried three times: 4 requests and 40 chats.
  const std::vector<row> rows = {
      {"projects 500, 500, 200", true, {500, 500, 200}, {40, 5}, 45, true, 5},
      {"projects 500 three times", true, {500, 500, 500, 200}, {40, 5}, 45, false, 5},
      {"first batch 409", false, {409, 409, 409, 200}, {40, 40, 40, 5}, 5, false, 4},
      {"last batch refused", false, {200, 503}, {40, 5, 5, 5}, 40, false, 4},
      {"a 3xx answer is no success", false, {301}, {40, 40, 40, 5, 5, 5}, 0, false, 6},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    reset();
    // The empty list has to be set as well, since reset() keeps the p1 of the rows before.
    engine.set("projects", r.with_project ? id_list({"p1"}) : json::value::array());
    engine.set("projects/p1", json::value{{"id", "p1"}});
    engine.conversations(std::vector<std::size_t>(45, 100));
    import_statuses(r.statuses);
    const auto line = copy();
    EXPECT_EQ(batch_sizes(), r.sent);
    EXPECT_EQ(team.server().requests_to("/api/import/records").size(), r.import_requests);
    // The two counts differ in kind: chats are counted when their batch is accepted, but the
    // project counts even when its import was refused three times.
    EXPECT_EQ(line, "[tovane] team: copied " + std::to_string(r.chats) + " chats and " + (r.with_project ? "1" : "0") +
                        " projects from this machine to its server (ok=" + (r.ok ? "true" : "false") + ")\n");
    EXPECT_EQ(import_done(), r.ok);
  }
}

TEST_F(LocalDataCopy, AgentsAreExportedAndImportedOneByOneOutsideTheDecision) {
  struct row {
    const char* name;
    json::value list;
    std::vector<std::string> exports;
    std::vector<std::string> imported;
  };
  engine.set("agents/a1/export", json::parse_strict(R"({"name":"A","id":"a1","cfg":{"z":1,"b":2}})").value());
  engine.set("agents/a2/export", scripted_reply::text(404, R"({"error":"gone"})", "application/json"));
  engine.set("agents/a3/export", scripted_reply::text(200, "<html>agent</html>", "text/html"));
  // clang-format off
  const std::vector<row> rows = {
      {"array of three", id_list({"a1", "a2", "a3"}), {"a1", "a2", "a3"},
       {R"({"cfg":{"b":2,"z":1},"id":"a1","name":"A"})", R"({"error":"gone"})"}},
      {"object with agents", {{"agents", id_list({"a1"})}}, {"a1"}, {R"({"cfg":{"b":2,"z":1},"id":"a1","name":"A"})"}},
      {"conversations member first", {{"agents", id_list({"a1"})}, {"conversations", id_list({"a2"})}}, {"a2"},
       {R"({"error":"gone"})"}},
      {"conversations not an array", {{"agents", id_list({"a1"})}, {"conversations", 5}}, {}, {}},
      {"odd items and a twice named id", json::parse_strict(R"([{"id":7},"a1",{"id":"a2"},{"id":"a2"}])").value(),
       {"a2", "a2"}, {R"({"error":"gone"})", R"({"error":"gone"})"}},
  };
  // clang-format on
  team.server().route("POST", "/api/agents/import", scripted_reply::text(500, "nee"));
  // The agent import answers 500 in every row, yet ok stays true and each body arrives once:
  // agents are not retried and have no say in the result.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    reset();
    engine.set("agents", r.list);
    const auto line = copy();
    std::vector<std::string> exports;
    // Cuts the id out of the path: "/api/agents/" is 12 characters and "/export" 7, together 19,
    // so "/api/agents/a1/export" with its 21 leaves the 2 of "a1".
    for (const auto& q : engine.server.requests())
      if (q.path.ends_with("/export")) exports.push_back(q.path.substr(12, q.path.size() - 19));
    EXPECT_EQ(exports, r.exports);
    std::vector<std::string> imported;
    for (const auto& q : team.server().requests_to("/api/agents/import")) {
      imported.push_back(q.body);
      EXPECT_EQ(q.header("authorization"), "Bearer key-1");
      EXPECT_EQ(q.header("x-tovane-client"), "2.1.15/windows/dev-7");
      EXPECT_EQ(q.header("content-type"), "application/json");
    }
    EXPECT_EQ(imported, r.imported);
    EXPECT_EQ(line, "[tovane] team: copied 0 chats and 0 projects from this machine to its server (ok=true)\n");
    EXPECT_TRUE(import_done());
  }
}

TEST_F(LocalDataCopy, ServerUrlIsUsedAsStoredAndTheLocalOneLosesItsSlashes) {
  // Both addresses get extra slashes, but only those of the local engine are taken off before the
  // path is added.
  store([&](config::AppConfig& c) {
    c.engine_url = engine.server.base_url() + "//";
    c.servers[1].url = team.url() + "/";
  });
  engine.set("projects", id_list({"p1"}));
  engine.set("projects/p1", json::value{{"id", "p1"}});
  engine.set("agents", id_list({"a1"}));
  engine.set("agents/a1/export", json::value{{"id", "a1"}});
  copy();
  EXPECT_EQ(engine.server.requests().front().target, "/api/projects");
  std::vector<std::string> targets;
  for (const auto& q : team.server().requests()) targets.push_back(q.target);
  // The fake server has no route for the doubled slash: the import is tried three times.
  EXPECT_EQ(targets, (std::vector<std::string>{"//api/import/records", "//api/import/records", "//api/import/records",
                                               "//api/agents/import"}));
}

TEST_F(LocalDataCopy, ListsWithoutAnAnswerClearOkButEmptyListsDoNot) {
  scripted_reply dropped;
  dropped.close_without_reply = true;
  const auto html = scripted_reply::text(200, "<html>starting</html>", "text/html");
  struct row {
    const char* name;
    std::string list;
    scripted_reply answer;
    bool ok;
  };
  // A list counts as answered when its body is JSON, whatever the status. "{}" holds no list and
  // means nothing to copy, whereas a dropped connection or an HTML page leaves open what there was
  // and clears ok.
  const std::vector<row> rows = {
      {"projects dropped", "projects", dropped, false},
      {"archived projects as HTML", "archived", html, false},
      {"conversations dropped", "conversations", dropped, false},
      {"agents as HTML", "agents", html, false},
      {"conversations as an empty object", "conversations", scripted_reply::text(200, "{}"), true},
      {"agents as an empty list with an error status", "agents", scripted_reply::text(500, "[]"), true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Needed in each row: a row that ends with ok=true stores own_import_done, and the gate would
    // stop the next copy.
    store([](config::AppConfig&) {});
    engine.set(r.list, r.answer);
    const auto line = copy();
    EXPECT_EQ(line, std::string("[tovane] team: copied 0 chats and 0 projects from this machine to its server (ok=") +
                        (r.ok ? "true" : "false") + ")\n");
    EXPECT_EQ(import_done(), r.ok);
    // Makes the list empty again, so the next row fails or passes by its own list alone.
    engine.set(r.list, json::value::array());
  }
}

TEST_F(LocalDataCopy, AnEngineThatDoesNotRunLeavesTheCopyUndone) {
  std::string gone;
  {
    // Lends its address only: at the end of the block the server is gone and nothing of it answers
    // there.
    kit::loopback_server closed;
    gone = closed.base_url();
  }
  store([&](config::AppConfig& c) { c.engine_url = gone; });
  EXPECT_EQ(copy(), "[tovane] team: copied 0 chats and 0 projects from this machine to its server (ok=false)\n");
  EXPECT_FALSE(import_done());
  EXPECT_TRUE(team.server().requests().empty());
}

TEST_F(LocalDataCopy, AProjectOrConversationWithoutAnAnswerClearsOkButAnAgentDoesNot) {
  scripted_reply dropped;
  dropped.close_without_reply = true;
  engine.set("projects", id_list({"p1", "p2"}));
  engine.set("projects/p1", dropped);
  engine.set("projects/p2", json::value{{"id", "p2"}});
  // No reset is needed between the two runs, because this one ends with ok=false and leaves the
  // copy open. The import count of 1 shows that p2 is still sent after p1 got no answer.
  copy();
  EXPECT_FALSE(import_done());
  EXPECT_EQ(team.server().requests_to("/api/import/records").size(), 1u);

  engine.set("projects", json::value::array());
  engine.set("agents", id_list({"a1", "a2"}));
  engine.set("agents/a1/export", dropped);
  engine.set("agents/a2/export", json::value{{"id", "a2"}});
  const auto line = copy();
  EXPECT_NE(line.find("(ok=true)"), std::string::npos);
  EXPECT_TRUE(import_done());
  EXPECT_EQ(team.server().requests_to("/api/agents/import").size(), 1u);
}

TEST_F(LocalDataCopy, IdsGoIntoThePathAsOneEncodedSegment) {
  const std::vector<std::string> ids = {"a/../b", "x?y#z", "50%",    "\xc3\xa9", " ",   "",
                                        ".",      "..",    "ok-1_~", "v1.2",     "...", ".env"};
  // Dots are unreserved and stay; a whole "." or ".." is never asked for.
  const std::vector<std::string> encoded = {"a%2F..%2Fb", "x%3Fy%23z", "50%25", "%C3%A9", "%20",
                                            "ok-1_~",     "v1.2",      "...",   ".env"};
  // The same ids serve all three kinds, so each kind has to encode them alike and leave out the
  // same three: "", "." and "..". An empty id would address the collection itself, and dot
  // segments are removed when a URL is normalised.
  engine.set("projects", id_list(ids));
  engine.set("conversations", id_list(ids));
  engine.set("agents", id_list(ids));
  for (const auto& id : ids) {
    engine.set("projects/" + id, json::value{{"project", id}});
    engine.set("conversations/" + id, json::value{{"conversation", id}});
    engine.set("agents/" + id + "/export", json::value{{"agent", id}});
  }
  copy();
  std::vector<std::string> expected = {"GET /api/projects"};
  for (const auto& e : encoded) expected.push_back("GET /api/projects/" + e);
  expected.push_back("GET /api/projects?archived=1");
  expected.push_back("GET /api/conversations");
  for (const auto& e : encoded) expected.push_back("GET /api/conversations/" + e);
  expected.push_back("GET /api/agents");
  for (const auto& e : encoded) expected.push_back("POST /api/agents/" + e + "/export");
  EXPECT_EQ(engine.targets(), expected);
  // The engine found each record by the decoded segment.
  const auto sent = team.server().requests_to("/api/import/records");
  // One import for the projects, then one for the conversations, which is why sent[1] is read
  // below. Of the 12 ids 9 remain, so "..." stands at index 7.
  ASSERT_EQ(sent.size(), 2u);
  const auto conversations = json::parse_strict(sent[1].body).value()["conversations"];
  ASSERT_EQ(conversations.size(), 9u);
  EXPECT_EQ(conversations[0]["conversation"], "a/../b");
  EXPECT_EQ(conversations[3]["conversation"], "\xc3\xa9");
  EXPECT_EQ(conversations[7]["conversation"], "...");
  EXPECT_EQ(team.server().requests_to("/api/agents/import").size(), 9u);
  EXPECT_TRUE(import_done());
}

TEST_F(LocalDataCopy, AConfigThatCannotBeReadAtTheEndIsLeftAlone) {
  const fs::path file = home.app_dir() / "config.json";
  engine.set("agents", id_list({"a1"}));
  engine.set("agents/a1/export", json::value{{"id", "a1"}});
  // While the agent import is answered, "config.json" becomes a folder.
  team.server().route("POST", "/api/agents/import", [&](const kit::logged_request&) {
    // This moment lies after the gate has read the config and before the result is stored, so only
    // the last step of the copy meets the folder.
    fs::rename(file, home.path("config.saved"));
    fs::create_directory(file);
    return scripted_reply::text(200, "{}");
  });
  const auto line = copy();
  EXPECT_NE(line.find("(ok=true)"), std::string::npos);
  // The folder is still there and empty, so the copy neither replaced it nor wrote into it, though
  // the summary says ok=true.
  EXPECT_TRUE(fs::is_directory(file));
  EXPECT_TRUE(fs::is_empty(file));
  fs::remove(file);
  fs::rename(home.path("config.saved"), file);
  // The config put back has no mark, so a later launch would copy again.
  EXPECT_FALSE(import_done());
}

}  // namespace
}  // namespace tovane::hub
