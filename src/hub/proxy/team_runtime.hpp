#pragma once
// TeamRuntime: the application's record of the running team proxy (its address, its stop handle
// and the state it shares with its monitor), and the start and stop that alone write it.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "hub/proxy/proxy_connections.hpp"
#include "hub/proxy/proxy_state.hpp"
#include "hub/proxy/stop_handle.hpp"

namespace tovane::framework {
class app;
}

namespace tovane::hub {

class TeamRuntime {
 public:
  // The loopback address of the local team proxy while it runs. Any thread.
  std::optional<std::string> proxy_url() const {
    std::lock_guard lock(proxy_url_mutex_);
    return proxy_url_;
  }
  void set_proxy_url(std::optional<std::string> url) {
    std::lock_guard lock(proxy_url_mutex_);
    proxy_url_ = std::move(url);
  }

  // The running proxy's shared state; null when no proxy runs. Any thread.
  std::shared_ptr<ProxyState> proxy_state() const {
    std::lock_guard lock(proxy_state_mutex_);
    return proxy_state_;
  }
  void set_proxy_state(std::shared_ptr<ProxyState> state) {
    std::lock_guard lock(proxy_state_mutex_);
    proxy_state_ = std::move(state);
  }

  // Whether the running proxy sends requests to the backup; false when no proxy runs. Holds the
  // state's lock while it reads the failover state. Any thread.
  bool on_backup() const {
    std::lock_guard lock(proxy_state_mutex_);
    return proxy_state_ != nullptr && proxy_state_->failover().on_backup;
  }

  // The stop handle of the running proxy; only stop_team_proxy takes it out. Any thread.
  void set_stop_handle(std::shared_ptr<stop_handle> task) {
    std::lock_guard lock(stop_handle_mutex_);
    stop_handle_ = std::move(task);
  }
  std::shared_ptr<stop_handle> take_stop_handle() {
    std::lock_guard lock(stop_handle_mutex_);
    return std::exchange(stop_handle_, nullptr);
  }

 private:
  friend void start_team_runtime(framework::app& app);
  friend void stop_team_proxy(framework::app& app);
  friend void close_team_proxy(framework::app& app);

  // Held around whole starts and stops, so that concurrent callers leave one consistent run.
  std::mutex run_mutex_;
  mutable std::mutex proxy_url_mutex_;
  std::optional<std::string> proxy_url_;
  mutable std::mutex stop_handle_mutex_;
  std::shared_ptr<stop_handle> stop_handle_;
  mutable std::mutex proxy_state_mutex_;
  std::shared_ptr<ProxyState> proxy_state_;
  // The page connections of every run so far that are still open; only close_team_proxy ends them.
  std::shared_ptr<proxy_connections> connections_ = std::make_shared<proxy_connections>();
};

// A copy of TeamRuntime's proxy URL; absent when the state is not registered or no team proxy runs.
// Any thread.
std::optional<std::string> team_proxy_url(framework::app& app);

// Stops any running proxy, then starts one for the active server of config.json and publishes it
// in TeamRuntime and as EngineRuntime's route override (when that state is registered); failures become "[tovane] team: " lines, never results. Blocks its caller while
// it reads the files and opens the listener. Any thread; TeamRuntime must be registered.
void start_team_runtime(framework::app& app);

// Ends the running proxy's accept loop and monitor, empties TeamRuntime and clears EngineRuntime's
// route override; returns without
// waiting for the tasks. Connections already open keep serving, until close_team_proxy. Any thread;
// never fails.
void stop_team_proxy(framework::app& app);

// Stops the running proxy as stop_team_proxy does, then ends every page connection that any run
// still holds open, with its exchange, and returns without waiting for them. The program's exit
// calls it. Any thread; never fails.
void close_team_proxy(framework::app& app);

}  // namespace tovane::hub
