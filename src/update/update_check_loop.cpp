#include "update/update_check_loop.hpp"

#include <exception>

#include "base/log.hpp"
#include "config/config_file.hpp"
#include "framework/thread_calls.hpp"
#include "json/member.hpp"
#include "update/update_service.hpp"
#include "update/update_snooze.hpp"

namespace tovane::update {

boost::asio::awaitable<void> update_check_loop(framework::application& app) {
  for (;;) {
    // A failed round counts as a failed check; the next one comes after the usual wait.
    try {
      const json::value result = co_await check_update(app);
      const std::string text = json::string_member(result, "status").value_or(std::string());
      // Stored before the event goes out, so a page that answers it reads the same object.
      if (text == "none") set_pending_update(app, std::nullopt);
      if (text == "update") set_pending_update(app, result);
      if (text == "update" && !is_update_snoozed(config::load_config(), app.clock().wall_now()))
        app.emit("tovane://update-available", result);
    } catch (const std::exception& e) {
      log_failed_round("update check", e);
    }
    co_await framework::sleep_for(app, check_interval);
  }
}

}  // namespace tovane::update
