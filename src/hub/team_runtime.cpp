/*
 * Ends the team proxy while holding TeamRuntime's run mutex: the task, if there is one, is taken
 * out and aborted before the URL and shared state are cleared.
 */
#include "hub/team_runtime.hpp"

#include "framework/app.hpp"

namespace tovane::hub {
namespace {

void stop_locked(TeamRuntime& team) {
  if (auto task = team.take_proxy_task()) task->abort();
  team.set_proxy_url(std::nullopt);
  team.set_proxy_state(nullptr);
}

}  // namespace

void start_team_runtime(framework::app& app) {
  auto& team = app.state<TeamRuntime>();
  std::lock_guard run(team.run_mutex_);
  stop_locked(team);
}

void stop_team_proxy(framework::app& app) {
  auto& team = app.state<TeamRuntime>();
  std::lock_guard run(team.run_mutex_);
  stop_locked(team);
}

}  // namespace tovane::hub
