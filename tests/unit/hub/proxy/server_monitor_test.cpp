/*
 * Checks how the team server monitor chooses between a primary and a backup server, first through
 * its pure functions and then in live runs. The pure part feeds tables of states and JSON bodies
 * to the functions that decide a failover, read an announced backup and find a moved primary. The
 * live part runs the monitor as a cancellable task against local fake servers on a sped-up clock,
 * and judges it by the shared proxy state, the requests received and the captured log. Tests end
 * the run before they read the log, so that no line can still be on its way. The last test also
 * goes through the runtime's stop and the saved config.
 */
#include "hub/proxy/server_monitor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "app/test_app.hpp"
#include "base/log.hpp"
#include "common/wait_for.hpp"
#include "config/config_file.hpp"
#include "home/temp_home.hpp"
#include "hub/proxy/task_list.hpp"
#include "hub/proxy/team_runtime.hpp"
#include "net/fake_team_server.hpp"
#include "net/loopback_server.hpp"

namespace tovane::hub {
namespace {

using namespace std::chrono_literals;
using kit::scripted_reply;

// Has the shape of an accepted certificate fingerprint, 64 hex digits; a body below with 63 of
// them is refused.
const std::string upstream_fp(64, 'a');

// A good probe resets everything, and a bad one adds one to the count. The switch needs both a
// count of three and a known backup: {2, false} becomes {3, true} with a backup but {3, false}
// without one, and then counting goes on, as from 7 to 8. Once on the backup, further bad probes
// leave {3, true} as it is.
TEST(failover_decision, follows_the_snapshot_and_the_cycles_health) {
  struct row {
    failover_state snapshot;
    bool backup_known, healthy;
    failover_state written;
  };
  // clang-format off
  const std::vector<row> rows = {
      {{0, false}, true, true, {0, false}},  {{2, false}, true, true, {0, false}},
      {{0, false}, true, false, {1, false}}, {{1, false}, true, false, {2, false}},
      {{2, false}, true, false, {3, true}},  {{2, false}, false, false, {3, false}},
      {{7, false}, false, false, {8, false}}, {{3, true}, true, false, {3, true}},
      {{3, true}, true, true, {0, false}},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.snapshot.failures) + (r.snapshot.on_backup ? " on backup" : "") +
                 (r.backup_known ? " known" : "") + (r.healthy ? " healthy" : ""));
    EXPECT_EQ(decide_failover(r.snapshot, r.backup_known, r.healthy), r.written);
  }
}

// The accepted body is untidy on purpose: the space before the URL and the path "/pad" are
// dropped, and the fingerprint loses its colon and its capitals, so 32 'A', ":" and 32 'b' become
// 64 lower-case digits. The key and the device come from the primary, as the body carries neither.
TEST(backup_from_status, takes_a_valid_backup_with_the_primarys_credentials_and_refuses_the_rest) {
  const Upstream primary{"P", "https://p:1", upstream_fp, "key", "dev"};
  const auto backup =
      backup_from_status(R"({"backup":{"name":"Reserve","url":" https://b.example:8443/pad","cert_fp":")" +
                             std::string(32, 'A') + ":" + std::string(32, 'b') + R"("}})",
                         primary);
  ASSERT_TRUE(backup);
  EXPECT_EQ(*backup,
            (Upstream{"Reserve", "https://b.example:8443", std::string(32, 'a') + std::string(32, 'b'), "key", "dev"}));

  // A body nested 100,000 levels deep must come back as a plain refusal and not exhaust the stack
  // of the parser.
  std::string deep(100'000, '[');
  deep += std::string(100'000, ']');
  const std::vector<std::string> refused = {
      "garbage",
      "[1]",
      R"({"backup":null})",
      R"({})",
      R"({"backup":{"url":"https://b","cert_fp":")" + upstream_fp + R"("}})",
      R"({"backup":{"name":1,"url":"https://b","cert_fp":")" + upstream_fp + R"("}})",
      R"({"backup":{"name":"B","url":"http://b","cert_fp":")" + upstream_fp + R"("}})",
      R"({"backup":{"name":"B","url":"https://b","cert_fp":")" + std::string(63, 'a') + R"("}})",
      deep};
  for (const auto& body : refused) {
    // Only the start of the body goes into the trace, since the nested one is 200,000 characters
    // long.
    SCOPED_TRACE(body.substr(0, 60));
    EXPECT_EQ(backup_from_status(body, primary), std::nullopt);
  }
}

// The primary's URL ends in a slash here while the expected results have none, so the current
// address has to be recognised in spite of that difference.
TEST(moved_address, finds_the_first_other_node_serving_the_primarys_certificate) {
  const Upstream primary{"P", "https://10.0.0.1:8443/", upstream_fp, std::nullopt, std::nullopt};
  // Host and port are pasted in as raw JSON, so a row can pass a quoted text, a negative number or
  // a fraction. The default fingerprint is in capitals and the primary's in small letters, so each
  // match also shows that case is ignored.
  const auto node = [](std::string host, std::string port, std::string fp = std::string(64, 'A')) {
    return R"({"host":)" + host + R"(,"hub":{"cert_fp":")" + fp + R"(","port":)" + port + "}}";
  };
  struct row {
    const char* name;
    std::string nodes;
    std::optional<std::string> moved;
  };
  // A node that can't be used is passed over rather than reported: in the second row the first
  // node is the primary's own address, and the result comes from the next one, port 9443. Ports 0
  // and 65536 lie just outside the valid range on either side. An IPv6 host gets brackets unless
  // it already has them.
  const std::vector<row> rows = {
      {"plain move", node("\"10.0.0.2\"", "8443"), "https://10.0.0.2:8443"},
      {"current address skipped", node("\"10.0.0.1\"", "8443") + "," + node("\"10.0.0.3\"", "9443"),
       "https://10.0.0.3:9443"},
      {"ipv6 bracketed", node("\"fe80::1\"", "8443"), "https://[fe80::1]:8443"},
      {"already bracketed", node("\"[fe80::1]\"", "8443"), "https://[fe80::1]:8443"},
      {"other certificate", node("\"10.0.0.2\"", "8443", std::string(64, 'b')), std::nullopt},
      {"port 0", node("\"10.0.0.2\"", "0"), std::nullopt},
      {"port 65536", node("\"10.0.0.2\"", "65536"), std::nullopt},
      {"port -1", node("\"10.0.0.2\"", "-1"), std::nullopt},
      {"fractional port", node("\"10.0.0.2\"", "8443.5"), std::nullopt},
      {"text port", node("\"10.0.0.2\"", "\"8443\""), std::nullopt},
      {"empty host", node("\"\"", "8443"), std::nullopt},
      {"host with slash", node("\"h/x\"", "8443"), std::nullopt},
      {"host with at", node("\"u@h\"", "8443"), std::nullopt},
      {"host with space", node("\"h x\"", "8443"), std::nullopt},
      {"hub not an object", R"({"host":"10.0.0.2","hub":5})", std::nullopt},
      {"port outside hub", R"({"host":"10.0.0.2","port":8443,"hub":{"cert_fp":")" + upstream_fp + R"("}})",
       std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(moved_address(R"({"nodes":[)" + r.nodes + "]}", primary), r.moved);
  }
  // A body that is no JSON, or whose "nodes" is an object instead of an array, gives no address
  // and no exception.
  EXPECT_EQ(moved_address("garbage", primary), std::nullopt);
  EXPECT_EQ(moved_address(R"({"nodes":{}})", primary), std::nullopt);
}

// A monitor run on a fast clock: a cycle lasts 10 s / speed.
class monitor : public ::testing::Test {
 protected:
  // At 20 a cycle takes half a second.
  static constexpr double speed = 20.0;

  // Runs a monitor as a task of a list of its own; the list's end stands for the end of its run.
  std::shared_ptr<task_list> run(std::shared_ptr<ProxyState> state) {
    auto task = std::make_shared<task_list>();
    task->spawn(boost::asio::make_strand(app_.executor()), monitor_team_server(state, app_.clock()),
                "team server monitor");
    // The fixture keeps the list as well, so a run whose result the test ignores, or a test that
    // leaves early at a failed ASSERT, is still ended by TearDown.
    tasks_.push_back(task);
    return task;
  }
  // Ends a run as the team runtime's stop does: cancels its monitor and waits until it has ended.
  static void abort(task_list& task) {
    task.cancel_all();
    ASSERT_TRUE(task.wait_until_ended(std::chrono::steady_clock::now() + 10s));
  }
  // The callback runs on a thread of the app while the test reads moves_, hence the lock. It also
  // holds the fixture's address, so the run must be over before the fixture goes.
  std::shared_ptr<ProxyState> state_for(const kit::fake_team_server& server, std::optional<std::string> engine = {}) {
    return std::make_shared<ProxyState>(Upstream{"Kantoor", server.url(), server.pin(), "sleutel", "dev-1"},
                                        std::move(engine), [this](const std::string& url) {
                                          std::lock_guard lock(mutex_);
                                          moves_.push_back(url);
                                        });
  }
  // Serves the same body shape that backup_from_status reads, with the backup's real address and
  // pin, so a monitor can learn it by its ordinary status read.
  void announce(kit::fake_team_server& primary, const kit::fake_team_server& backup) {
    primary.server().route(
        "GET", "/api/hub/status",
        scripted_reply::json(200,
                             {{"backup", {{"name", "Reserve"}, {"url", backup.url()}, {"cert_fp", backup.pin()}}}}));
  }
  // Counts since the server started; to see progress, compare with an earlier count.
  std::size_t probes(const kit::fake_team_server& server) const {
    return server.server().requests_to("/api/health").size();
  }

  // Runs before the members are destroyed, so no monitor is left using the app, the servers or the
  // callback's fixture.
  void TearDown() override {
    for (auto& t : tasks_) abort(*t);
  }

  // Declared first and therefore destroyed last: the task lists below run on its executor.
  kit::test_app app_{speed, 4};
  kit::fake_team_server primary_;
  kit::fake_team_server backup_;
  // Guards moves_.
  std::mutex mutex_;
  std::vector<std::string> moves_;
  std::vector<std::shared_ptr<task_list>> tasks_;
};

TEST_F(monitor, fails_over_at_the_third_failure_with_a_learned_backup_and_returns_at_the_first_good_probe) {
  announce(primary_, backup_);
  auto state = state_for(primary_);
  // Capture starts before the run, so the very first log line is caught too.
  testing::internal::CaptureStderr();
  run(state);
  // The backup must be known before the primary breaks, because without one the third failure
  // passes with no switch.
  ASSERT_TRUE(kit::wait_for([&] { return state->backup().has_value(); }, 30s));
  EXPECT_EQ(*state->backup(), (Upstream{"Reserve", backup_.url(), backup_.pin(), "sleutel", "dev-1"}));
  const auto status = primary_.server().requests_to("/api/hub/status");
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(status[0].header("authorization"), "Bearer sleutel");
  EXPECT_EQ(status[0].header("x-tovane-client"), "2.1.15/windows/dev-1");
  const auto health = primary_.server().requests_to("/api/health");
  // The health probe goes out without credentials; the key and the client header travel with the
  // status read alone. Indexing is fine here, since a cycle probes before it reads the status.
  EXPECT_EQ(health[0].header("authorization"), std::nullopt);
  EXPECT_EQ(health[0].header("x-tovane-client"), std::nullopt);

  primary_.server().route("GET", "/api/health", scripted_reply::text(503, "down"));
  std::vector<failover_state> seen;
  ASSERT_TRUE(kit::wait_for(
      [&] {
        const auto f = state->failover();
        // Polling may skip a state, so the test doesn't demand each count. It only demands that no
        // sighting off the backup has reached three: a {3, false} here would mean that count and
        // switch were written in two steps.
        if (seen.empty() || !(seen.back() == f)) seen.push_back(f);
        return f.on_backup;
      },
      30s));
  EXPECT_EQ(state->failover().failures, 3u);
  for (const auto& f : seen) {
    if (!f.on_backup) {
      EXPECT_LT(f.failures, 3u);
    }
  }

  const std::size_t status_reads = primary_.server().requests_to("/api/hub/status").size();
  // A 404 counts as a good probe, unlike the 503 above, and a single one is enough to return from
  // the backup with the count at zero.
  primary_.server().route("GET", "/api/health", scripted_reply::text(404, ""));
  ASSERT_TRUE(kit::wait_for([&] { return !state->failover().on_backup; }, 30s));
  EXPECT_EQ(state->failover().failures, 0u);
  abort(*tasks_.back());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[tovane] team: failing over to the backup server\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[tovane] team: returning to the primary server\n"), std::string::npos) << log;
  // The one extra read allowed is a regular one that may fall due between the count above and the
  // abort.
  EXPECT_LE(primary_.server().requests_to("/api/hub/status").size(), status_reads + 1);
}

TEST_F(monitor, without_a_backup_failures_keep_counting_and_no_failover_happens) {
  primary_.server().route("GET", "/api/health", scripted_reply::text(500, ""));
  auto state = state_for(primary_);
  run(state);
  // Five is well past the threshold of three, so the missing backup is what holds the switch back.
  ASSERT_TRUE(kit::wait_for([&] { return state->failover().failures >= 5; }, 30s));
  EXPECT_FALSE(state->failover().on_backup);
  // The status is read only after a good probe, and there was none.
  EXPECT_TRUE(primary_.server().requests_to("/api/hub/status").empty());
}

TEST_F(monitor, rediscovery_follows_the_primary_to_its_new_address_and_saves_it) {
  kit::loopback_server engine;
  const std::string port = std::to_string(primary_.server().port());
  // The first node has another certificate and the second the primary's, so the match must go by
  // certificate and not by position.
  engine.route("GET", "/api/network/discover",
               scripted_reply::json(
                   200, {{"nodes", json::value::array({
                                       {{"host", "127.0.0.1"}, {"hub", {{"cert_fp", backup_.pin()}, {"port", 1}}}},
                                       {{"host", "127.0.0.1"},
                                        {"hub", {{"cert_fp", primary_.pin()}, {"port", primary_.server().port()}}}},
                                   })}}));
  // The entry points at a port where nothing listens; the certificate turns up on the real one.
  auto state = std::make_shared<ProxyState>(Upstream{"Kantoor", "https://127.0.0.1:1", primary_.pin(), "k", "d"},
                                            engine.base_url() + "/", [this](const std::string& url) {
                                              std::lock_guard lock(mutex_);
                                              moves_.push_back(url);
                                            });
  testing::internal::CaptureStderr();
  run(state);
  ASSERT_TRUE(kit::wait_for([&] { return state->primary().url != "https://127.0.0.1:1"; }, 30s));
  abort(*tasks_.back());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(state->primary().url, "https://127.0.0.1:" + port);
  // One lookup suffices, as the new address answers from then on. The engine URL was given with a
  // trailing slash, so the count also shows that the path is joined without doubling it.
  EXPECT_EQ(engine.requests_to("/api/network/discover").size(), 1u);
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(moves_, (std::vector<std::string>{"https://127.0.0.1:" + port}));
  }
  EXPECT_NE(log.find("[tovane] team: Kantoor moved to https://127.0.0.1:" + port + "\n"), std::string::npos) << log;
  // Missed probes led to the lookup, so a default state means that their count has been cleared
  // since.
  EXPECT_EQ(state->failover(), failover_state{});
}

TEST_F(monitor, a_cycle_that_fails_ends_only_that_cycle_and_the_monitor_goes_on) {
  kit::loopback_server engine;
  engine.route("GET", "/api/network/discover",
               scripted_reply::json(
                   200, {{"nodes", json::value::array({
                                       {{"host", "127.0.0.1"},
                                        {"hub", {{"cert_fp", primary_.pin()}, {"port", primary_.server().port()}}}},
                                   })}}));
  // Saving the moved address fails in a way nobody expected: the rediscovery cycle ends by it.
  auto state = std::make_shared<ProxyState>(Upstream{"Kantoor", "https://127.0.0.1:1", primary_.pin(), "k", "d"},
                                            engine.base_url(),
                                            [](const std::string&) { throw std::runtime_error("config locked"); });
  testing::internal::CaptureStderr();
  run(state);
  // Rediscovery comes every third missed probe: a second one shows that cycles went on.
  const bool went_on = kit::wait_for([&] { return engine.requests_to("/api/network/discover").size() >= 2; }, 30s);
  abort(*tasks_.back());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(went_on) << log;
  EXPECT_NE(log.find("[tovane] team server monitor round failed: config locked\n"), std::string::npos) << log;
  // The state keeps the old address when saving the new one fails, which is also why the probes go
  // on missing and a second lookup comes.
  EXPECT_EQ(state->primary().url, "https://127.0.0.1:1");
}

TEST_F(monitor, an_aborted_run_sends_logs_and_saves_nothing_more_and_cancels_its_request) {
  scripted_reply hold;
  // The server never answers and keeps the connection until the client closes it, so the abort
  // meets a request in flight.
  hold.wait_for_client_close = true;
  primary_.server().route("GET", "/api/hub/status", hold);
  auto stalled = state_for(primary_);
  // This second monitor serves as a clock: its probes show that cycles have passed in which the
  // aborted runs could have acted.
  auto reference = state_for(backup_);
  auto stalled_run = run(stalled);
  // The status read comes after a probe in the first cycle and again every sixth; on a loaded machine
  // an attempt can end by its short time limit before it reaches the server, so wait for one held.
  ASSERT_TRUE(kit::wait_for([&] { return !primary_.server().requests_to("/api/hub/status").empty(); }, 30s));
  auto idle_run = run(reference);
  ASSERT_TRUE(kit::wait_for([&] { return probes(backup_) >= 1; }, 30s));
  kit::fake_team_server idle_server;
  auto idle = state_for(idle_server);
  // Cancelled below right after its start, before its first probe.
  auto idle_abort = run(idle);

  abort(*stalled_run);
  abort(*idle_abort);
  // On a loaded machine the held read may end by its own time limit first and the next cycle hold
  // another; either way every held read ends closed by the client once the run is aborted.
  EXPECT_TRUE(kit::wait_for(
      [&] {
        const std::size_t held = primary_.server().requests_to("/api/hub/status").size();
        return held >= 1 && primary_.server().early_closes() == held;
      },
      10s));
  const std::size_t before = primary_.server().requests().size();
  const std::size_t reference_probes = probes(backup_);
  // Three more probes of the reference mean about three cycles, time enough for a surviving
  // monitor to send something.
  ASSERT_TRUE(kit::wait_for([&] { return probes(backup_) >= reference_probes + 3; }, 30s));
  EXPECT_EQ(primary_.server().requests().size(), before);
  EXPECT_EQ(probes(idle_server), 0u);
  EXPECT_EQ(stalled->backup(), std::nullopt);
  abort(*idle_run);
}

// What a monitor can write: the state it shares with its run and the address saved in config.json.
struct written {
  Upstream primary;
  failover_state failover;
  std::string config;

  friend bool operator==(const written&, const written&) = default;
  // Prints only part of what is compared: values that differ in the primary's name, pin or
  // credentials are unequal but look alike in a failure message.
  friend void PrintTo(const written& w, std::ostream* os) {
    *os << w.primary.url << ", " << w.failover.failures << (w.failover.on_backup ? " on backup" : "") << ", "
        << w.config;
  }
};

// A monitor following its moved primary is held inside the address-change callback, in the middle
// of its write, when its run stops where the stop does not wait for the monitor to end: on a thread
// of the runtime, or with a wait that ends at once. The stop returns once that write has ended, and
// nothing more is written or logged after it: not the move, the failover switch nor the config.
TEST_F(monitor, a_stop_lets_the_write_in_progress_end_and_nothing_is_written_after_it_returns) {
  // Must exist before the first save, since the config is written to and read from this home.
  kit::temp_home home;
  kit::loopback_server engine;
  const std::string moved_url = "https://127.0.0.1:" + std::to_string(primary_.server().port());
  engine.route("GET", "/api/network/discover",
               scripted_reply::json(
                   200, {{"nodes", json::value::array({
                                       {{"host", "127.0.0.1"},
                                        {"hub", {{"cert_fp", primary_.pin()}, {"port", primary_.server().port()}}}},
                                   })}}));
  struct row {
    const char* name;
    bool on_runtime_thread;
  };
  const row rows[] = {{"on a runtime thread", true}, {"with a wait that ends at once", false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Written anew for each row, because the previous one left the moved address in the file.
    config::AppConfig stored;
    stored.servers.push_back({"srv-1", "Kantoor", "https://127.0.0.1:1", primary_.pin(), false, "d", "member"});
    stored.active_server = "srv-1";
    ASSERT_TRUE(config::save_config(stored));

    std::atomic<bool> entered{false};
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    // The held callback goes on whatever happens, so the monitor can end.
    struct release_on_exit {
      std::promise<void>& release;
      // Setting a promise twice throws, so the guard must know when the test has already released
      // the callback.
      bool done = false;
      ~release_on_exit() {
        if (!done) release.set_value();
      }
    } release_guard{release};
    auto state = std::make_shared<ProxyState>(
        Upstream{"Kantoor", "https://127.0.0.1:1", primary_.pin(), "k", "d"}, engine.base_url(),
        [&](const std::string& url) {
          entered = true;
          released.wait();
          // Saves only after the gate opens, so the config changes in the very part of the write
          // that the stop has to wait for.
          EXPECT_TRUE(config::update_config([&](config::AppConfig& cfg) { cfg.servers[0].url = url; }));
        },
        std::chrono::seconds(1));
    state->replace_backup(Upstream{"Reserve", backup_.url(), backup_.pin(), "k", "d"});
    // Starting on the backup leaves the monitor something to change after the move, so a late
    // failover write would show.
    state->write_failover({3, true}, nullptr);
    const auto now = [&] {
      return written{state->primary(), state->failover(), kit::read_text(home.app_dir() / "config.json")};
    };
    const written before = now();

    // The stop's own app: a nominal five seconds last fifty microseconds on its clock.
    kit::test_app stopper(100'000.0, 2);
    auto& team = stopper.add_state<TeamRuntime>();
    auto tasks = run(state);
    // Hands the run to the runtime, where the stop finds it. The monitor itself runs on the
    // fixture's app, so the stop's fast clock doesn't touch it.
    team.exchange_run({"http://127.0.0.1:41000", state, tasks, "srv-1"});
    ASSERT_TRUE(kit::wait_for([&] { return entered.load(); }, 30s));

    testing::internal::CaptureStderr();
    const std::string marker = "[tovane] test: the stop has returned\n";
    std::promise<written> at_return;
    const auto stop = [&] {
      stop_team_proxy(stopper);
      // The marker comes straight after the return and splits the log; the snapshot is taken next
      // on the same thread.
      log_line("test: the stop has returned");
      at_return.set_value(now());
    };
    // Declared after what the stop refers to, so it joins before those go.
    std::jthread caller;
    if (r.on_runtime_thread)
      boost::asio::post(stopper.executor(), stop);
    else
      caller = std::jthread(stop);
    // The stop has begun; the write it meets is let go.
    const bool began = kit::wait_for([&] { return tasks->cancelled(); }, 30s);
    release_guard.done = true;
    release.set_value();
    auto returned = at_return.get_future();
    const bool stop_returned = returned.wait_for(30s) == std::future_status::ready;
    const bool ended = tasks->wait_until_ended(std::chrono::steady_clock::now() + 30s);
    // The results are gathered before anything is asserted: an ASSERT returns at once and would
    // leave the capture on.
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(began && stop_returned && ended) << log;

    const written at_stop = returned.get();
    EXPECT_EQ(at_stop.primary.url, moved_url);
    EXPECT_NE(at_stop.config, before.config);
    // The monitor has ended by now, so a write made after the stop returned would already show as
    // a difference.
    EXPECT_EQ(now(), at_stop);
    ASSERT_NE(log.find(marker), std::string::npos) << log;
    EXPECT_EQ(log.substr(log.find(marker) + marker.size()), "");
  }
}

}  // namespace
}  // namespace tovane::hub
