#pragma once
// TeamRuntime: the application's record of the running team proxy (its address, the state it
// shares with its monitor and connections, and its tasks), and the start and stop that alone
// write it.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/guarded.hpp"
#include "hub/proxy/proxy_state.hpp"
#include "hub/proxy/task_list.hpp"

namespace tovane::framework {
class app;
}

namespace tovane::hub {

// One run of the local team proxy as TeamRuntime records it; every field is empty when no proxy
// runs.
struct proxy_run {
  // The proxy's loopback address, "http://127.0.0.1:" and its port.
  std::optional<std::string> url;
  // The state that the run's monitor and connections share.
  std::shared_ptr<ProxyState> state;
  // The run's accept loop and monitor.
  std::shared_ptr<task_list> tasks;
  // The id of the server entry the run serves.
  std::string server_id;
};

class TeamRuntime {
 public:
  // The loopback address of the local team proxy while it runs. Any thread.
  std::optional<std::string> proxy_url() const { return run_.lock()->url; }
  // The running proxy's shared state; null when no proxy runs. Any thread.
  std::shared_ptr<ProxyState> proxy_state() const { return run_.lock()->state; }
  // Whether the running proxy sends requests to the backup; false when no proxy runs. Any thread.
  bool on_backup() const {
    const auto state = proxy_state();
    return state != nullptr && state->failover().on_backup;
  }

  // Records run as the running proxy, all fields at once, and answers the run it replaces. Only
  // start_team_runtime and stop_team_proxy call it, and tests that stand in for a run. Any thread.
  proxy_run exchange_run(proxy_run run) { return run_.exchange(std::move(run)); }

 private:
  friend void start_team_runtime(framework::app& app);
  friend void stop_team_proxy(framework::app& app);
  friend void stop_team_proxy_unless_active(framework::app& app);
  friend void close_team_proxy(framework::app& app);

  // Held around whole starts and stops, so that concurrent callers leave one consistent run.
  std::mutex run_mutex_;
  guarded<proxy_run> run_;
  // The page connections of every run so far that are still open; only close_team_proxy ends
  // them.
  guarded<std::shared_ptr<task_list>> connections_{std::make_shared<task_list>()};
};

// A copy of TeamRuntime's proxy URL; absent when the state is not registered or no team proxy runs.
// Any thread.
std::optional<std::string> team_proxy_url(framework::app& app);

// Stops any running proxy, then starts one for the active server of config.json and publishes it
// in TeamRuntime and as EngineRuntime's route override (when that state is registered); failures
// become "[tovane] team: " lines, never results. Blocks its caller while it reads the files and
// opens the listener. Any thread; TeamRuntime must be registered.
void start_team_runtime(framework::app& app);

// Empties TeamRuntime, clears EngineRuntime's route override and ends the running proxy's accept
// loop and monitor: it cancels them, lets a monitor write in progress end (a log line, the state,
// config.json) and refuses later ones, and waits until the tasks have ended, so that the listener
// is closed. No monitor write comes after it returns, whether it waited or not. Connections already
// open keep serving, until close_team_proxy. Never fails.
// Where waiting could hold up the tasks it waits for, on a thread of the app's async runtime, it
// only cancels them; elsewhere a runtime that cannot run them bounds the wait by a few seconds.
// Any thread.
void stop_team_proxy(framework::app& app);

// Stops the running proxy as stop_team_proxy does, unless it serves the server that config.json
// names active at that moment (ids compared byte for byte): a run that a join or a start made for
// the active server since the caller changed config.json stays, with its route. Any thread;
// blocking (reads config.json); never fails.
void stop_team_proxy_unless_active(framework::app& app);

// Stops the running proxy as stop_team_proxy does, then ends every page connection that any run
// still holds open, with its exchange, and waits, under the same rules, until each has closed its
// sockets. The program's exit calls it. Any thread; never fails.
void close_team_proxy(framework::app& app);

}  // namespace tovane::hub
