/*
 * Checks what leaving a team server does to the stored keys, the config and the running proxy. The
 * fixture writes a config, places a made-up proxy run in the team runtime and then runs the leave.
 * A leave removes the active server's key, then saves the config without the active server, and
 * stops the proxy last. A failure in the first two steps must therefore leave the proxy running.
 * Two tests let a runtime start or an activation run at the same time, to show that neither side
 * undoes the other's work.
 */
#include "hub/join/team_leave.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "app/test_app.hpp"
#include "common/wait_for.hpp"
#include "config/config_file.hpp"
#include "engine/engine_runtime.hpp"
#include "home/temp_home.hpp"
#include "hub/hub_keys.hpp"
#include "hub/own_server/server_activation.hpp"
#include "hub/proxy/team_runtime.hpp"
#include "net/fake_team_server.hpp"
#include "net/page_client.hpp"
#include "net/run_sync.hpp"
#include "platform/file_io.hpp"

namespace tovane::hub {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The id and the own flag are what the tests vary; the other fields are the same for all entries,
// so only the id can tell two of them apart.
config::ServerEntry entry(std::string id, bool own = false) {
  return {std::move(id), "S", "https://team.example", std::string(64, 'a'), own, std::nullopt, "member"};
}

// Most tests need no engine runtime, so only the team runtime is added here; a test that looks at
// the route adds the engine itself.
class team_leave_command : public ::testing::Test {
 protected:
  void SetUp() override { start_proxy(); }

  // Stands in for a proxy run of the server with this id.
  void start_proxy(std::string server_id = "0123456789ab") {
    // A new task list for each run, because a cancelled one from an earlier row would make
    // proxy_stopped() look true too early.
    task_ = std::make_shared<task_list>();
    // Nothing listens on this address. The run only has to hold a URL, a state and a task list
    // that the leave can take away.
    team_.exchange_run(
        {"http://127.0.0.1:41000",
         std::make_shared<ProxyState>(Upstream{"S", "https://team.example", std::string(64, 'a'), "k", std::nullopt},
                                      std::nullopt, nullptr),
         task_, std::move(server_id)});
  }
  // Replaces the whole config, so nothing of an earlier row or round remains. The engine address
  // is not the default, which lets a test see that the leave keeps it.
  void store(std::vector<config::ServerEntry> servers, std::optional<std::string> active, bool own_member_off = false) {
    config::AppConfig cfg;
    cfg.servers = std::move(servers);
    cfg.active_server = std::move(active);
    cfg.own_member_off = own_member_off;
    cfg.engine_url = "http://127.0.0.1:9999";
    ASSERT_TRUE(config::save_config(cfg));
  }
  framework::command_result leave() { return kit::run_sync(app_.executor(), team_leave(app_)); }
  // All three signs are needed: the run's tasks are cancelled, and the runtime offers neither its
  // address nor its state any more.
  bool proxy_stopped() const {
    return task_->cancelled() && team_.proxy_url() == std::nullopt && team_.proxy_state() == nullptr;
  }
  fs::path file(const char* name) const { return home_.app_dir() / name; }
  // Marks own entries with "+own", so a list of strings shows both which entries remain and of
  // which kind they are.
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& e : config::load_config().servers) out.push_back(e.id + (e.own ? "+own" : ""));
    return out;
  }

  kit::temp_home home_;
  kit::test_app app_;
  // Bound to the state held by app_, so it must be declared after it.
  TeamRuntime& team_ = app_.add_state<TeamRuntime>();
  std::shared_ptr<task_list> task_;
};

TEST_F(team_leave_command, forgets_the_left_server_by_its_exact_id) {
  // An entry is dropped when its id equals the active one exactly and it is not an own entry.
  // Separately, an active id that begins with "me-" sets own_member_off: "me-" alone is enough,
  // but "me" is too short and "xme-abc" has it in the wrong place. In the row with twins both
  // entries carry the active id and only the own one stays.
  struct row {
    const char* name;
    std::vector<config::ServerEntry> servers;
    std::string active;
    std::vector<std::string> ids_after;
    bool own_member_off;
  };
  // clang-format off
  const std::vector<row> rows = {
      {"joined server", {entry("0123456789ab"), entry("bbbbbbbbbbbb")}, "0123456789ab", {"bbbbbbbbbbbb"}, false},
      {"own membership", {entry("me-0123456789ab", true)}, "me-0123456789ab", {"me-0123456789ab+own"}, true},
      {"bare me- prefix", {entry("me-")}, "me-", {}, true},
      {"two bytes me", {entry("me")}, "me", {}, false},
      {"me- further in", {entry("xme-abc")}, "xme-abc", {}, false},
      {"own twin stays", {entry("0123456789ab", true), entry("0123456789ab")}, "0123456789ab",
       {"0123456789ab+own"}, false},
      {"id naming no entry", {entry("bbbbbbbbbbbb")}, "0123456789ab", {"bbbbbbbbbbbb"}, false},
      {"case differs keeps the entry", {entry("ABC")}, "abc", {"ABC"}, false},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    start_proxy(r.active);
    store(r.servers, r.active);
    // The first key belongs to the server being left. "ABC" and "abc" are different keys, so
    // leaving "abc" must keep "upper".
    ASSERT_TRUE(save_hub_keys({{r.active, "left-key"}, {"bbbbbbbbbbbb", "other"}, {"ABC", "upper"}}));
    const auto answer = leave();
    ASSERT_TRUE(answer) << answer.error();
    // Success is answered with a JSON null.
    EXPECT_EQ(*answer, nullptr);
    const auto cfg = config::load_config();
    // The active server is cleared in all rows, also where its id names no entry or the entry
    // stays.
    EXPECT_EQ(cfg.active_server, std::nullopt);
    EXPECT_EQ(cfg.own_member_off, r.own_member_off);
    EXPECT_EQ(cfg.engine_url, "http://127.0.0.1:9999");
    EXPECT_EQ(ids(), r.ids_after);
    const hub_key_map expected_keys = {{"bbbbbbbbbbbb", "other"}, {"ABC", "upper"}};
    EXPECT_EQ(load_hub_keys(), expected_keys);
    EXPECT_TRUE(proxy_stopped());
  }
}

// The active id here has no "me-" prefix, so the leave has no reason to set the flag; it must then
// keep the stored value and not write false.
TEST_F(team_leave_command, never_clears_own_member_off_that_was_set) {
  store({entry("0123456789ab")}, "0123456789ab", true);
  ASSERT_TRUE(leave());
  EXPECT_TRUE(config::load_config().own_member_off);
}

TEST_F(team_leave_command, without_an_active_server_only_rewrites_config_and_stops_the_proxy) {
  // The keys file is not even read: an unusable one stays as it was.
  kit::write_text(file("hub-keys.json"), "not keys");
  // The first round has no config.json, and the leave must create one; the second has an own entry
  // but no active server, and the entry must stay.
  for (const bool had_config : {false, true}) {
    SCOPED_TRACE(had_config);
    start_proxy();
    if (had_config) store({entry("0123456789ab", true)}, std::nullopt, false);
    const auto answer = leave();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(fs::exists(file("config.json")));
    EXPECT_EQ(ids(), had_config ? std::vector<std::string>{"0123456789ab+own"} : std::vector<std::string>{});
    EXPECT_EQ(kit::read_text(file("hub-keys.json")), "not keys");
    EXPECT_TRUE(proxy_stopped());
  }
}

// The active server is 0123456789ab while the proxy runs for bbbbbbbbbbbb. The leave forgets only
// the active entry, yet still stops the run and clears the engine's route, which points at that
// proxy.
TEST_F(team_leave_command, a_run_of_a_server_that_is_not_active_ends_with_its_route) {
  auto& engine = app_.add_state<engine::EngineRuntime>();
  start_proxy("bbbbbbbbbbbb");
  engine.set_route_override("http://127.0.0.1:41000");
  store({entry("0123456789ab"), entry("bbbbbbbbbbbb")}, "0123456789ab");
  ASSERT_TRUE(leave());
  EXPECT_EQ(ids(), std::vector<std::string>{"bbbbbbbbbbbb"});
  EXPECT_TRUE(proxy_stopped());
  EXPECT_EQ(engine.route_override(), std::nullopt);
}

// A start already under way when the leave saves its change, which reads config.json only after a
// join has stored a new active server, holds the runtime's lock until its proxy runs; the leave's
// stop comes after it and must leave the joined server's run alone, whether the leave left a server
// or found none active.
TEST_F(team_leave_command, a_server_joined_while_the_leave_ran_keeps_its_proxy_and_route) {
  for (const std::optional<std::string>& active_before :
       {std::optional<std::string>("0123456789ab"), std::optional<std::string>()}) {
    SCOPED_TRACE(active_before.value_or("no active server"));
    // A real listening server, because the start must build a working proxy to it and the test
    // sends a request through that proxy.
    kit::fake_team_server joined;
    const std::string joined_id = joined.pin().substr(0, 12);
    // Nominal waits last a hundred times longer: the start waits for the old run's task until the
    // test lets it end, never until its time limit.
    kit::test_app app(0.01, 2);
    auto& team = app.add_state<TeamRuntime>();
    auto& engine = app.add_state<engine::EngineRuntime>();
    store({entry("0123456789ab")}, active_before);
    ASSERT_TRUE(save_hub_keys({{"0123456789ab", "k"}}));
    // A line feed after the stored text tells the leave's save, which writes none, from it.
    const std::string stored = kit::read_text(file("config.json")) + "\n";
    kit::write_text(file("config.json"), stored);

    // The old server's run, whose task runs on a context that only the test runs.
    boost::asio::io_context held;
    auto old_tasks = std::make_shared<task_list>();
    // The coroutine has nothing to do, but it cannot even begin until someone runs the held
    // context, so the task list stays busy until then.
    ASSERT_TRUE(
        old_tasks->spawn(boost::asio::make_strand(held), []() -> boost::asio::awaitable<void> { co_return; }()));
    team.exchange_run(
        {"http://127.0.0.1:41000",
         std::make_shared<ProxyState>(Upstream{"S", "https://team.example", std::string(64, 'a'), "k", std::nullopt},
                                      std::nullopt, nullptr),
         old_tasks, "0123456789ab"});
    engine.set_route_override("http://127.0.0.1:41000");

    // Written by the leave thread and read only after that thread is joined, so it needs no lock.
    // It stays empty if the leave gave no answer.
    std::optional<result<void>> left;
    std::jthread start;
    std::jthread leave;
    // Whatever happens, the held task ends before the threads are joined.
    struct release_on_exit {
      boost::asio::io_context& held;
      // When the test has already run the context to its end, it is stopped and this call returns
      // at once.
      ~release_on_exit() { held.run(); }
    } release{held};

    start = std::jthread([&] { start_team_runtime(app); });
    // The start has taken the old run out and waits for its task, holding the runtime's lock.
    ASSERT_TRUE(kit::wait_for([&] { return !team.proxy_url(); }, 60s));
    leave = std::jthread([&] { left = leave_team(app); });
    // The leave has saved its change; its stop waits for the start.
    ASSERT_TRUE(kit::wait_for([&] { return kit::read_text(file("config.json")) != stored; }, 60s));
    // The leave's change is on disk while the start is still held back, which is the moment at
    // which the join has to come in.
    EXPECT_FALSE(config::load_config().active_server);

    // The join stores the new server as the active one, as finish_join does before its start.
    ASSERT_TRUE(update_hub_keys([&](hub_key_map& keys) { keys[joined_id] = "joined-key"; }));
    ASSERT_TRUE(config::update_config([&](config::AppConfig& cfg) {
      cfg.servers.push_back({joined_id, "Nieuw", joined.url(), joined.pin(), false, "dev-2", "member"});
      cfg.active_server = joined_id;
    }));
    // Lets the old run's task finish on this thread. The start can then go on, read the config
    // with the joined server and release the lock, after which the leave's stop gets its turn.
    held.run();
    start.join();
    leave.join();

    ASSERT_TRUE(left && *left) << (left ? left->error() : "no answer");
    EXPECT_TRUE(old_tasks->cancelled());
    const auto url = team.proxy_url();
    ASSERT_TRUE(url);
    // The route must point at the new proxy; a leave that stopped whatever it found would have
    // cleared both.
    EXPECT_EQ(engine.route_override(), url);
    ASSERT_NE(team.proxy_state(), nullptr);
    EXPECT_EQ(team.proxy_state()->primary().url, joined.url());
    const auto port = static_cast<unsigned short>(std::stoi(url->substr(url->rfind(':') + 1)));
    kit::page_client page(port);
    page.send(kit::get_request(port, "/api/health"));
    EXPECT_EQ(page.read().status, 200u);
    // The request went in at the local proxy and came out at the joined server, so the run is
    // alive and not merely listed.
    EXPECT_EQ(joined.server().requests_to("/api/health").size(), 1u);
    // Ends the run that the start made before the server and the app it uses go out of scope.
    close_team_proxy(app);
  }
}

// The key is removed before the config is changed, so a keys file that cannot be read stops the
// leave while the server is still active and its proxy still runs.
TEST_F(team_leave_command, a_key_file_that_cannot_be_read_ends_it_before_config_changes) {
  store({entry("0123456789ab")}, "0123456789ab");
  const std::string config_before = kit::read_text(file("config.json"));
  fs::create_directories(file("hub-keys.json"));
  // Reads the same path to obtain the expected text, so the test does not depend on the system's
  // wording of the error.
  const auto read_error = platform::read_file(file("hub-keys.json")).error().text;
  const auto answer = leave();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), read_error);
  EXPECT_EQ(kit::read_text(file("config.json")), config_before);
  EXPECT_FALSE(task_->cancelled());
  EXPECT_EQ(team_.proxy_url(), "http://127.0.0.1:41000");
}

// Only the config names the active server, and so the key to remove. If it cannot be read, the
// keys must stay as they are and the proxy must go on.
TEST_F(team_leave_command, a_config_that_cannot_be_read_is_answered_and_nothing_is_written) {
  ASSERT_TRUE(save_hub_keys({{"0123456789ab", "k"}}));
  const std::string keys_before = kit::read_text(file("hub-keys.json"));
  fs::create_directories(file("config.json"));
  const auto read_error = platform::read_file(file("config.json")).error().text;
  const auto answer = leave();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), read_error);
  EXPECT_EQ(kit::read_text(file("hub-keys.json")), keys_before);
  EXPECT_TRUE(fs::is_directory(file("config.json")));
  EXPECT_FALSE(task_->cancelled());
}

// Unlike a file that cannot be read, one that cannot be parsed does not stop the leave. The broken
// text is kept under a new name beginning with "config.json.unreadable-", because saving the
// defaults would otherwise destroy it.
TEST_F(team_leave_command, a_config_that_does_not_parse_is_kept_aside_before_the_defaults_are_saved) {
  kit::write_text(file("config.json"), "{broken");
  const auto answer = leave();
  ASSERT_TRUE(answer) << answer.error();
  int kept = 0;
  for (const auto& e : fs::directory_iterator(home_.app_dir()))
    if (e.path().filename().string().starts_with("config.json.unreadable-")) {
      ++kept;
      EXPECT_EQ(kit::read_text(e.path()), "{broken");
    }
  // Exactly one copy, even if the leave reads the config more than once.
  EXPECT_EQ(kept, 1);
  EXPECT_TRUE(proxy_stopped());
}

// The two operations may meet in a different order each time, so the test repeats them. Whichever
// comes first, the end must be the same: the left server and its key are gone, the own entry is
// present and no server is active.
TEST_F(team_leave_command, an_activation_running_at_the_same_time_loses_nothing_and_loses_no_leave) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    start_proxy();
    // Also clears away the own entry that the round before added.
    store({entry("0123456789ab")}, "0123456789ab");
    ASSERT_TRUE(save_hub_keys({{"0123456789ab", "k"}}));
    std::thread activation([] { ASSERT_TRUE(activate_own_server("server:8443", std::string(64, 'f'))); });
    ASSERT_TRUE(leave_team(app_));
    activation.join();
    const auto cfg = config::load_config();
    EXPECT_EQ(cfg.active_server, std::nullopt);
    // The activation takes the id from the first 12 digits of its fingerprint, here twelve times
    // "f".
    EXPECT_EQ(ids(), std::vector<std::string>{std::string(12, 'f') + "+own"});
    EXPECT_TRUE(load_hub_keys().empty());
  }
}

}  // namespace
}  // namespace tovane::hub
