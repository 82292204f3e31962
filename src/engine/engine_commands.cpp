/*
 * Answers the engine's status and addresses and starts or stops it by one of two routes: the
 * bundled engine under the shell's management, or a configured shell command. The configuration is
 * loaded anew where a command needs it, so changed settings apply to the next call. Starting and
 * stopping do their work in blocking functions, which the awaitable versions run on the blocking
 * pool.
 */
#include "engine/engine_commands.hpp"

#include "config/config_file.hpp"
#include "engine/bundled_engine.hpp"
#include "engine/engine_probe.hpp"
#include "engine/engine_stop.hpp"
#include "engine/engine_urls.hpp"
#include "engine/launcher.hpp"
#include "engine/shell_command.hpp"
#include "framework/app.hpp"
#include "framework/thread_calls.hpp"

namespace tovane::engine {
namespace {

using framework::command_error;
using framework::command_result;
using framework::null_or_error;

}  // namespace

boost::asio::awaitable<command_result> engine_status(framework::app& app) {
  const auto config = config::load_config();
  const EngineStatus status = co_await poll_engine_health(app, effective_engine_url(app, config.engine_url));
  co_return to_json(status);
}

command_result engine_start_blocking(framework::app& app) {
  const auto config = config::load_config();
  // Both conditions must hold; a managed setup without a bundled engine falls through to
  // start_cmd.
  if (config.managed_engine && find_bundled_engine(app)) {
    auto started = spawn_managed_engine(app, config);
    // A failed managed start is reported as it is, without trying start_cmd instead.
    if (!started) return command_error(started.error());
    return json::value(nullptr);
  }
  if (config.start_cmd) return null_or_error(run_shell_command(*config.start_cmd));
  return command_error("no bundled engine and no start_cmd configured");
}

command_result engine_stop_blocking(framework::app& app) {
  const auto config = config::load_config();
  // The same test as for starting, so under unchanged settings an engine is stopped by the route
  // that started it.
  if (config.managed_engine && find_bundled_engine(app)) {
    stop_engine(app);
    return json::value(nullptr);
  }
  if (config.stop_cmd) return null_or_error(run_shell_command(*config.stop_cmd));
  return command_error("no bundled engine and no stop_cmd configured");
}

boost::asio::awaitable<command_result> engine_start(framework::app& app) {
  // The callable holds app by reference, so app must outlive the call on the pool.
  const auto start = [&app] { return engine_start_blocking(app); };
  co_return co_await framework::on_blocking_pool(app, start);
}

boost::asio::awaitable<command_result> engine_stop(framework::app& app) {
  const auto stop = [&app] { return engine_stop_blocking(app); };
  co_return co_await framework::on_blocking_pool(app, stop);
}

command_result engine_url(framework::app& app) {
  const auto config = config::load_config();
  return json::value(effective_engine_url(app, config.engine_url));
}

command_result engine_url_local(framework::app& app) { return json::value(local_engine_url(app)); }

}  // namespace tovane::engine
