// The local data copy between two fake engine processes (the local engine over HTTP, the own
// team server over pinned HTTPS), across several launches: the server's store must end with every
// local record exactly once, and a finished copy is not started again.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/test_app.hpp"
#include "common/wait_for.hpp"
#include "fake_engine/fake_engine_process.hpp"
#include "config/config_file.hpp"
#include "home/temp_home.hpp"
#include "hub/hub_keys.hpp"
#include "hub/own_server/engine_data_copy.hpp"
#include "net/run_sync.hpp"
#include "platform/process.hpp"

namespace tovane::hub {
namespace {

using namespace std::chrono_literals;
constexpr const char* own_member_id = "me-0123456789ab";

using node_engine = kit::fake_engine_process;

class CopyBetweenEngines : public ::testing::Test {
 protected:
  // The local data: projects, archived projects, conversations and two agents.
  void fill(node_engine& local) {
    const json::value data = {
        {"generate",
         {{"projects", json::value::array({{{"count", 6}, {"bytes", 300}, {"prefix", "p"}}})},
          {"archived_projects", json::value::array({{{"count", 2}, {"bytes", 300}, {"prefix", "old"}}})},
          {"conversations", json::value::array({{{"count", 85}, {"bytes", 2000}, {"prefix", "c"}}})}}}};
    ASSERT_FALSE(local.control("POST", "/__fake/data", data).is_null());
    ASSERT_FALSE(local
                     .control("POST", "/__fake/state",
                              {{"agents", json::value::array({{{"id", "a1"}, {"name", "A"}}, {{"id", "a2"}}})}})
                     .is_null());
  }
  void point_at(const node_engine& local) {
    config::AppConfig cfg;
    cfg.engine_url = local.url();
    cfg.servers = {
        {own_member_id, "Own", server.url(), certificate.fingerprint(), false, std::string("dev-1"), "admin"}};
    cfg.active_server = own_member_id;
    ASSERT_TRUE(config::save_config(cfg));
  }
  // One launch's copy, on an app of its own whose clock runs this many times faster.
  void launch(double clock_speed = 20.0) {
    kit::test_app app(clock_speed);
    testing::internal::CaptureStderr();
    kit::run_sync(app.executor(), copy_engine_data(app));
    lines += testing::internal::GetCapturedStderr();
  }
  json::value store() { return server.control("GET", "/__fake/store"); }
  // Every local record sits in the store exactly once: those of fill() and the extra conversations.
  void expect_everything_once(const std::vector<std::string>& extra_conversations = {}) {
    // Not const, so a kind missing from the store reads as null (no records) instead of aborting.
    auto s = store();
    std::set<std::string> conversations(s["stored"]["conversations"].begin(), s["stored"]["conversations"].end());
    EXPECT_EQ(conversations.size(), 85u + extra_conversations.size());
    EXPECT_EQ(s["stored"]["conversations"].size(), 85u + extra_conversations.size());
    EXPECT_EQ(s["stored"]["projects"].size(), 8u);
    EXPECT_EQ(s["stored"]["agents"].size(), 2u);
    for (int i = 0; i < 85; ++i) EXPECT_TRUE(conversations.contains("c" + std::to_string(i))) << i;
    for (const auto& id : extra_conversations) EXPECT_TRUE(conversations.contains(id)) << id;
  }
  // The records in the imports stored since `from`, by kind.
  std::map<std::string, std::size_t> imported_since(std::size_t from) {
    std::map<std::string, std::size_t> out;
    const auto imports = store()["imports"];
    for (std::size_t i = from; i < imports.size(); ++i)
      for (const auto& [kind, n] : imports[i]["kinds"].items()) out[kind] += n.get<std::size_t>();
    return out;
  }

  kit::temp_home home;
  kit::test_certificate certificate = kit::test_certificate::self_signed();
  node_engine server{home, "server", {"--hub"}, &certificate};
  std::string lines;

  void SetUp() override { ASSERT_TRUE(save_hub_keys({{own_member_id, "key-1"}})); }
};

TEST_F(CopyBetweenEngines, ARefusedBatchIsCopiedAgainAtTheNextLaunchAndThenNeverAgain) {
  node_engine local(home, "local", {});
  fill(local);
  point_at(local);
  // The projects import is held; meanwhile the next three imports (the first conversation
  // batch and its two retries) are scripted to be refused.
  ASSERT_FALSE(server.control("POST", "/__fake/hold", {{"path", "/api/import/records"}, {"count", 1}}).is_null());
  auto first = std::async(std::launch::async, [this] { launch(); });
  ASSERT_TRUE(kit::wait_for([&] { return store()["held"] == 1; }, 30s));
  const json::value refusal = {{"method", "POST"}, {"path", "/api/import/records"}, {"status", 409}, {"times", 3}};
  ASSERT_FALSE(server.control("POST", "/__fake/script", {{"routes", json::value::array({refusal})}}).is_null());
  ASSERT_FALSE(server.control("POST", "/__fake/release", {{"path", "/api/import/records"}}).is_null());
  first.get();
  EXPECT_NE(lines.find("copied 45 chats and 8 projects from this machine to its server (ok=false)"), std::string::npos)
      << lines;
  EXPECT_FALSE(config::load_config().own_import_done);
  auto after_first = imported_since(0);
  EXPECT_EQ(after_first["conversations"], 45u);
  EXPECT_EQ(after_first["projects"], 8u);

  // The next launch sends everything again, each record in one import; the store keeps one of each.
  const auto imports_before = store()["imports"].size();
  launch();
  EXPECT_NE(lines.find("copied 85 chats and 8 projects from this machine to its server (ok=true)"), std::string::npos)
      << lines;
  EXPECT_TRUE(config::load_config().own_import_done);
  const auto second = imported_since(imports_before);
  EXPECT_EQ(second.at("conversations"), 85u);
  EXPECT_EQ(second.at("projects"), 8u);
  EXPECT_EQ(second.at("agents"), 2u);
  expect_everything_once();
  EXPECT_EQ(store()["repeats"], 45u + 8u + 2u);

  // Once done, a launch asks nothing of either engine.
  const auto local_requests = local.logged();
  const auto server_requests = server.logged();
  launch();
  EXPECT_EQ(local.logged(), local_requests);
  EXPECT_EQ(server.logged(), server_requests);
}

TEST_F(CopyBetweenEngines, ALocalEngineThatStopsMidwayLeavesTheCopyForTheNextLaunch) {
  {
    node_engine local(home, "local-1", {});
    fill(local);
    ASSERT_FALSE(local.control("POST", "/__fake/data", {{"exit_after_conversations", 50}}).is_null());
    point_at(local);
    launch();
    EXPECT_EQ(local.process().wait(), 0);
  }
  // 40 records in the first batch, 10 in the batch sent after the last id.
  EXPECT_NE(lines.find("copied 50 chats and 8 projects from this machine to its server (ok=false)"), std::string::npos)
      << lines;
  EXPECT_FALSE(config::load_config().own_import_done);

  node_engine local(home, "local-2", {});
  fill(local);
  point_at(local);
  launch();
  EXPECT_NE(lines.find("copied 85 chats and 8 projects from this machine to its server (ok=true)"), std::string::npos)
      << lines;
  EXPECT_TRUE(config::load_config().own_import_done);
  expect_everything_once();
}

TEST_F(CopyBetweenEngines, AProgramKilledWhileAnImportIsHeldCopiesEverythingAtTheNextLaunch) {
  node_engine local(home, "local", {});
  fill(local);
  point_at(local);
  // The program is killed while its first import (the projects) is held.
  ASSERT_FALSE(server.control("POST", "/__fake/hold", {{"path", "/api/import/records"}, {"count", 1}}).is_null());
  auto runner = platform::spawn({.program = TOVANE_COPY_RUNNER, .log_file = home.path("runner.log")});
  ASSERT_TRUE(runner);
  ASSERT_TRUE(kit::wait_for([&] { return store()["held"] == 1; }, 30s));
  runner->kill_and_reap();
  // Released, the import of the killed program is still stored.
  ASSERT_FALSE(server.control("POST", "/__fake/release", {{"path", "/api/import/records"}}).is_null());
  ASSERT_TRUE(kit::wait_for([&] { return store()["imports"].size() == 1; }, 30s));
  EXPECT_EQ(imported_since(0), (std::map<std::string, std::size_t>{{"projects", 8}}));
  EXPECT_FALSE(config::load_config().own_import_done);
  EXPECT_EQ(kit::read_text(home.path("runner.log")), "");

  const auto imports_before = store()["imports"].size();
  launch();
  EXPECT_NE(lines.find("copied 85 chats and 8 projects from this machine to its server (ok=true)"), std::string::npos)
      << lines;
  EXPECT_TRUE(config::load_config().own_import_done);
  const auto second = imported_since(imports_before);
  EXPECT_EQ(second.at("conversations"), 85u);
  EXPECT_EQ(second.at("projects"), 8u);
  expect_everything_once();

  const auto local_requests = local.logged();
  const auto server_requests = server.logged();
  launch();
  EXPECT_EQ(local.logged(), local_requests);
  EXPECT_EQ(server.logged(), server_requests);
}

// A local record or list whose reply cannot be read whole is no answer: the launch ends with
// ok=false and without own_import_done, and the next launch copies it. A record or a list past the
// cap of other replies is read whole and copied at once.
struct unread_record_case {
  const char* name;
  // Scripted once on the local engine; null scripts nothing.
  json::value route;
  // Extra conversations of 20 MiB each, named big0, big1, ...
  int big_conversations = 0;
  // The first launch's summary.
  const char* first_summary;
  bool first_ok = false;
  // A 20 MiB record is given more time than the others' quick clock leaves.
  double clock_speed = 20.0;
};

void PrintTo(const unread_record_case& c, std::ostream* out) { *out << c.name; }

json::value cut_once(const char* path, const char* how) {
  const json::value half_sent = {{"id", "cut"}, {"text", std::string(4000, 'x')}};
  json::value route = {{"method", "GET"}, {"path", path}, {"times", 1}, {"body", half_sent}};
  route[how] = "mid_body";
  return route;
}

// The conversation list of fill() answered once with a first title of 20 MiB.
json::value conversation_list_of_20_MiB() {
  json::value list = json::value::array();
  for (int i = 0; i < 85; ++i) list.push_back({{"id", "c" + std::to_string(i)}, {"title", ""}});
  list[0]["title"] = std::string(20 << 20, 'x');
  return {{"method", "GET"}, {"path", "/api/conversations"}, {"times", 1}, {"body", std::move(list)}};
}

class CopyOfARecordReadWholeOrNotAtAll : public CopyBetweenEngines,
                                         public ::testing::WithParamInterface<unread_record_case> {};

TEST_P(CopyOfARecordReadWholeOrNotAtAll, EndsWithEveryRecordStoredOnce) {
  const auto& c = GetParam();
  node_engine local(home, "local", {});
  fill(local);
  if (c.big_conversations > 0) {
    const json::value big = {{"count", c.big_conversations}, {"bytes", 20 << 20}, {"prefix", "big"}};
    ASSERT_FALSE(local.control("POST", "/__fake/data", {{"generate", {{"conversations", json::value::array({big})}}}})
                     .is_null());
  }
  if (!c.route.is_null()) {
    ASSERT_FALSE(local.control("POST", "/__fake/script", {{"routes", json::value::array({c.route})}}).is_null());
  }
  point_at(local);
  launch(c.clock_speed);
  EXPECT_NE(lines.find(c.first_summary), std::string::npos) << lines;
  EXPECT_EQ(config::load_config().own_import_done, c.first_ok);
  if (!c.first_ok) {
    launch(c.clock_speed);
    EXPECT_NE(lines.find("copied 85 chats and 8 projects from this machine to its server (ok=true)"), std::string::npos)
        << lines;
    EXPECT_TRUE(config::load_config().own_import_done);
  }
  std::vector<std::string> extra;
  for (int i = 0; i < c.big_conversations; ++i) extra.push_back("big" + std::to_string(i));
  expect_everything_once(extra);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyOfARecordReadWholeOrNotAtAll,
    ::testing::Values(
        unread_record_case{"conversation_broken_off_mid_body", cut_once("/api/conversations/c7", "close"), 0,
                           "copied 84 chats and 8 projects from this machine to its server (ok=false)"},
        unread_record_case{"conversation_stalled_past_the_time_limit_mid_body",
                           cut_once("/api/conversations/c7", "stall"), 0,
                           "copied 84 chats and 8 projects from this machine to its server (ok=false)"},
        unread_record_case{"project_broken_off_mid_body", cut_once("/api/projects/p2", "close"), 0,
                           "copied 85 chats and 7 projects from this machine to its server (ok=false)"},
        unread_record_case{"conversation_of_20_MiB", nullptr, 1,
                           "copied 86 chats and 8 projects from this machine to its server (ok=true)", true, 2.0},
        unread_record_case{"conversation_list_broken_off_mid_body", cut_once("/api/conversations", "close"), 0,
                           "copied 0 chats and 8 projects from this machine to its server (ok=false)"},
        unread_record_case{"project_list_stalled_past_the_time_limit_mid_body", cut_once("/api/projects", "stall"), 0,
                           "copied 85 chats and 2 projects from this machine to its server (ok=false)"},
        unread_record_case{"conversation_list_of_20_MiB", conversation_list_of_20_MiB(), 0,
                           "copied 85 chats and 8 projects from this machine to its server (ok=true)", true, 2.0}),
    [](const ::testing::TestParamInfo<unread_record_case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovane::hub
