/*
 * Ends engine processes, either through the held child or by process id.
 */
#include "engine/engine_stop.hpp"

#include <mutex>
#include <string>

#include "engine/engine_runtime.hpp"
#include "framework/app.hpp"
#include "platform/process.hpp"

namespace tovane::engine {

void stop_engine(framework::app& app) {
  auto* runtime = app.try_state<EngineRuntime>();
  if (runtime == nullptr) return;
  // Waits for a launch in progress, so the child it stores is taken here and not left running.
  std::lock_guard launch(runtime->launch_mutex());
  if (auto child = runtime->take_child()) child->kill_and_reap();
  runtime->set_url(std::nullopt);
}

void kill_process(std::uint64_t pid) {
  (void)platform::run_captured({.program = "taskkill", .args = {"/PID", std::to_string(pid), "/F"}});
}

}  // namespace tovane::engine
