/*
 * Checks a proxy's shared state on its own and then through the runtime that holds it. A
 * ProxyState hands out its primary as a full copy, reports a change of the backup flag to a
 * callback and gates writes until it is stopped. TeamRuntime receives the state together with a
 * url and a task list through exchange_run, and its on_backup reads that state live.
 * stop_team_proxy ends the run: it cancels the tasks, closes the write gate and empties the
 * runtime.
 */
#include "hub/proxy/team_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/test_app.hpp"

namespace tovane::hub {
namespace {

Upstream server(std::string url) { return {"Kantoor", std::move(url), std::string(64, 'a'), "key-1", "dev-1"}; }

TEST(proxy_state, primary_copies_the_primary_whole_and_sees_a_move_only_afterwards) {
  ProxyState state(server("https://old:8443"), "http://localhost:8765", nullptr);
  const Upstream before = state.primary();
  state.replace_primary(server("https://new:8443"));
  EXPECT_EQ(before, server("https://old:8443"));
  EXPECT_EQ(state.primary(), server("https://new:8443"));
  EXPECT_EQ(state.check_interval, std::chrono::seconds(10));
  EXPECT_EQ(state.backup(), std::nullopt);
  EXPECT_EQ(state.failover(), failover_state{});
}

TEST(proxy_state, concurrent_reads_never_see_half_of_a_replacement) {
  // The two values differ in name, url, fingerprint, key and device id, so a copy mixed from both
  // equals neither.
  const Upstream a{"A", "https://a.example:1", std::string(64, '1'), "ka", "da"};
  const Upstream b{"B", "https://b.example:2", std::string(64, '2'), std::nullopt, std::nullopt};
  ProxyState state(a, std::nullopt, nullptr);
  std::atomic<bool> torn{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        const Upstream copy = state.primary();
        if (copy != a && copy != b) torn = true;
      }
    });
  }
  for (int i = 0; i < 20000; ++i) state.replace_primary(i % 2 ? a : b);
  for (auto& r : readers) r.join();
  EXPECT_FALSE(torn);
}

TEST(proxy_state, the_switch_callback_runs_only_when_on_backup_changes) {
  ProxyState state(server("https://h:1"), std::nullopt, nullptr);
  std::vector<bool> switches;
  const auto record = [&](bool on_backup) { switches.push_back(on_backup); };
  // Starting from {0, false}, {1, false} moves the count but not the flag, so nothing is recorded.
  // {3, true} records true, its repeat nothing, and {0, false} records false.
  state.write_failover({1, false}, record);
  state.write_failover({3, true}, record);
  state.write_failover({3, true}, record);
  state.write_failover({0, false}, record);
  EXPECT_EQ(switches, (std::vector<bool>{true, false}));
  EXPECT_EQ(state.failover(), failover_state{});
}

TEST(proxy_state, writes_run_until_the_run_stops_and_never_after) {
  ProxyState state(server("https://h:1"), std::nullopt, nullptr);
  int writes = 0;
  EXPECT_TRUE(state.write_while_running([&] { ++writes; }));
  state.stop_writes();
  EXPECT_FALSE(state.write_while_running([&] { ++writes; }));
  EXPECT_EQ(writes, 1);
}

TEST(team_runtime, stop_empties_every_field_aborts_the_task_and_on_backup_reads_the_state) {
  kit::test_app app;
  auto& team = app.add_state<TeamRuntime>();
  // A stop with no run published must be harmless.
  stop_team_proxy(app);
  EXPECT_FALSE(team.on_backup());

  auto state = std::make_shared<ProxyState>(server("https://h:1"), std::nullopt, nullptr);
  auto task = std::make_shared<task_list>();
  team.exchange_run({"http://127.0.0.1:5000", state, task});
  EXPECT_FALSE(team.on_backup());
  state->write_failover({3, true}, nullptr);
  EXPECT_TRUE(team.on_backup());

  stop_team_proxy(app);
  EXPECT_TRUE(task->cancelled());
  EXPECT_FALSE(state->write_while_running([] {}));
  EXPECT_EQ(team.proxy_url(), std::nullopt);
  EXPECT_EQ(team.proxy_state(), nullptr);
  // exchange_run returns the run it replaces, which gives a way to see that the task list is gone
  // too.
  EXPECT_EQ(team.exchange_run({}).tasks, nullptr);
  EXPECT_FALSE(team.on_backup());
}

}  // namespace
}  // namespace tovane::hub
