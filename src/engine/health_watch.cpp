/*
 * Loops for as long as the runtime lives: load the configuration afresh, probe the effective URL,
 * emit on a change, pause.
 */
#include "engine/health_watch.hpp"

#include <chrono>
#include <exception>
#include <optional>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "config/config_file.hpp"
#include "engine/engine_probe.hpp"
#include "engine/engine_urls.hpp"
#include "framework/app.hpp"

namespace tovane::engine {

boost::asio::awaitable<void> watch_engine_status(framework::app& app) {
  constexpr auto cycle_pause = std::chrono::seconds(10);
  // Empty at first, so it equals neither true nor false and the first completed probe is
  // announced.
  std::optional<bool> last_up;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    // A failed round, a failed emission included, is logged; the watcher goes on.
    try {
      const auto config = config::load_config();
      const EngineStatus status = co_await poll_engine_health(app, effective_engine_url(app, config.engine_url));
      // Compares reachability alone: a status text going from "ok" to another emits nothing.
      if (status.up != last_up) {
        // Stored first: a failed emission is not announced again.
        last_up = status.up;
        app.emit(engine_status_event, to_json(status));
      }
    } catch (const std::exception& e) {
      log_failed_round("engine status watcher", e);
    }
    // Placed after the try block, so a failed round pauses too instead of retrying at once.
    timer.expires_at(app.clock().coalesced(app.clock().now() + app.clock().real(cycle_pause)));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace tovane::engine
