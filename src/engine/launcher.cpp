/*
 * Gets an engine for the app under one launch lock, trying the cheapest way first. An engine
 * already started is answered at once; otherwise the configured address is probed, and a matching
 * engine is reused or a stale one stopped. Failing reuse, a port is chosen, the bundled program is
 * spawned, and its child and URL are recorded in EngineRuntime for the stop path and the URL
 * lookups.
 */
#include "engine/launcher.hpp"

#include <chrono>
#include <exception>
#include <filesystem>
#include <future>
#include <mutex>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/log.hpp"
#include "config/app_config.hpp"
#include "config/folders.hpp"
#include "engine/build_identity.hpp"
#include "engine/bundled_engine.hpp"
#include "engine/engine_probe.hpp"
#include "engine/engine_runtime.hpp"
#include "engine/engine_stop.hpp"
#include "engine/launch_rules.hpp"
#include "engine/port_choice.hpp"
#include "framework/app.hpp"
#include "platform/process.hpp"

namespace tovane::engine {
namespace {

// Longer than the probe's own 2 s limit, so the probe normally ends by itself before this wait
// gives up.
constexpr auto probe_wait = std::chrono::seconds(4);
constexpr auto stale_stop_pause = std::chrono::milliseconds(1500);

// The strict probe of the configured address, run on the async runtime; waits at most 4 s
// (nominal) for its answer. A later answer is dropped with the abandoned future.
std::optional<json::value> probe_configured_engine(framework::app& app, const std::string& engine_url) {
  // The coroutine runs on the app's executor while this thread blocks; blocking one of that
  // executor's own workers could hold up the probe being waited for.
  auto answer = boost::asio::co_spawn(app.executor(), probe_engine_health(app, engine_url), boost::asio::use_future);
  if (answer.wait_for(app.clock().real(probe_wait)) != std::future_status::ready) return std::nullopt;
  try {
    // Rethrows whatever the coroutine threw, which is treated like no answer.
    return answer.get();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

enum class reuse_check { reused, go_on };

// Reuses an engine of this product at engine_url, or stops it when it is a stale bundled engine.
reuse_check check_running_engine(framework::app& app, const std::string& engine_url,
                                 const std::filesystem::path& program) {
  const auto reply = probe_configured_engine(app, engine_url);
  if (!reply) return reuse_check::go_on;
  const auto decision = decide_reuse(*reply, read_engine_build_info(app));
  switch (decision.what) {
    case reuse_decision::reuse: log_line(reuse_line(engine_url, *reply)); return reuse_check::reused;
    case reuse_decision::replace_stale:
      // When this refuses, the stale engine keeps running and the launch goes on to choose a port.
      if (may_stop_stale_engine(engine_url, *decision.stale_pid, program)) {
        log_line("stopping a stale engine from an earlier install (pid " + std::to_string(*decision.stale_pid) + ")");
        kill_process(*decision.stale_pid);
        // Gives the stopped engine time to release its port before choose_port tests it.
        app.clock().sleep_blocking(stale_stop_pause);
      }
      return reuse_check::go_on;
    case reuse_decision::start_new: return reuse_check::go_on;
  }
  return reuse_check::go_on;
}

}  // namespace

result<std::string> spawn_managed_engine(framework::app& app, const config::AppConfig& config) {
  const auto program = find_bundled_engine(app);
  if (!program) return fail("bundled engine not found");
  auto& runtime = app.state<EngineRuntime>();
  // Held through probe, stop and spawn: a second caller waits here, then finds the first one's
  // engine just below instead of starting another.
  std::lock_guard launch(runtime.launch_mutex());
  if (auto started = runtime.started_url()) return *started;

  if (config.reuse_external_engine && check_running_engine(app, config.engine_url, *program) == reuse_check::reused) {
    // Nothing is recorded for a reused engine, so stop_engine has no child to kill.
    return config.engine_url;
  }

  const std::uint16_t port = choose_port(requested_port(config.engine_url));
  const std::string url = "http://127.0.0.1:" + std::to_string(port);

  const std::filesystem::path base = config::app_data_dir();
  const std::filesystem::path data = base / "data";
  std::error_code ignored;
  // A failure here does not stop the launch; the engine is started all the same.
  std::filesystem::create_directories(data, ignored);

  auto child = platform::spawn({.program = *program,
                                .env = {{"TOVANE_PORT", std::to_string(port)},
                                        {"TOVANE_DATA", data.string()},
                                        {"TOVANE_AUTH_MODE", "local"},
                                        {"PYTHONUNBUFFERED", "1"}},
                                .log_file = base / "desktop-engine.log"});
  if (!child) return fail("spawn engine failed: " + child.error());

  // The child goes first, so the new URL is published only once its process is held and can be
  // stopped.
  runtime.store_child(std::move(*child));
  runtime.set_url(url);
  return url;
}

void start_managed_engine_at_launch(framework::app& app, const config::AppConfig& config) {
  // A missing bundled engine is skipped quietly here, not logged as a failed spawn.
  if (!config.managed_engine || !find_bundled_engine(app)) return;
  if (auto started = spawn_managed_engine(app, config); !started) {
    log_line("managed engine spawn failed: " + started.error());
  }
}

}  // namespace tovane::engine
