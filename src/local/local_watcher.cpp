/*
 * Polls the local engine in an endless coroutine and opens the local window on a rising count. The
 * last count is the only state kept between rounds: counts of 0, 2, 2, 1, 3 open the window at the
 * first 2 and at the 3.
 */
#include "local/local_watcher.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "engine/engine_urls.hpp"
#include "framework/application.hpp"
#include "local/local_window.hpp"
#include "local/pending_count.hpp"

namespace tovane::local {

boost::asio::awaitable<void> watch_local_window(framework::application& app) {
  constexpr auto cycle_pause = std::chrono::seconds(4);
  std::uint32_t previous = 0;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    timer.expires_at(app.clock().coalesced(app.clock().now() + app.clock().real(cycle_pause)));
    co_await timer.async_wait(boost::asio::use_awaitable);
    // A failed round leaves the count as it was; the watcher goes on.
    try {
      if (!engine::engine_route_override(app)) {
        // Forgetting the count makes items already pending count as a rise once an override is
        // active again.
        previous = 0;
        continue;
      }
      const std::string base = engine::local_engine_url(app);
      const std::uint32_t count = co_await count_local_pending(app, base);
      // The window call belongs on the main thread, not on this coroutine's executor. app is
      // captured by reference and must outlive the posted task.
      if (count > previous) app.post_main([&app] { (void)open_local_window(app); });
      previous = count;
    } catch (const std::exception& e) {
      log_failed_round("local window watcher", e);
    }
  }
}

}  // namespace tovane::local
