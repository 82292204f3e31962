/*
 * Runs an update check and reports its outcome as JSON, keeps the pending update, and hands window
 * "main" to the setup page. A check builds an updater from the current settings, asks for a
 * release and turns failures into a logged error status instead of passing them on. It does not
 * store what it found: a caller does that through set_pending_update, and pending_update reads it
 * back unless a snooze is running.
 */
#include "update/update_service.hpp"

#include "base/log.hpp"
#include "config/config_file.hpp"
#include "framework/app_origin.hpp"
#include "menu/menu_refresh.hpp"
#include "update/release_check.hpp"
#include "update/update_runtime.hpp"
#include "update/update_snooze.hpp"
#include "update/updater.hpp"

namespace tovane::update {

boost::asio::awaitable<json::value> check_update(framework::application& app) {
  co_return co_await check_update_within(app, check_timeout);
}

boost::asio::awaitable<json::value> check_update_within(framework::application& app,
                                                        std::optional<net::duration> timeout) {
  const auto built = build_updater(app, timeout);
  if (!built) {
    tovane::log_line("updater build failed: " + built.error());
    co_return json::value{{"error", built.error()}, {"status", "error"}};
  }
  // Two layers: a failed build was handled above, while an empty optional inside a good result
  // means updates are switched off.
  if (!*built) co_return json::value{{"status", "none"}};
  const auto found = co_await check_release(app.executor(), **built);
  if (!found) {
    tovane::log_line("update check failed: " + found.error());
    co_return json::value{{"error", found.error()}, {"status", "error"}};
  }
  if (!*found) co_return json::value{{"status", "none"}};
  const release& r = **found;
  tovane::log_line("update available: " + r.version_text);
  co_return json::value{{"notes", r.notes ? json::value(*r.notes) : json::value(nullptr)},
                        {"status", "update"},
                        {"version", r.version_text}};
}

void set_pending_update(framework::app& app, std::optional<json::value> update) {
  if (auto* runtime = app.try_state<UpdateRuntime>()) runtime->set_pending(std::move(update));
}

json::value pending_update(framework::app& app) {
  // The snooze hides the stored update without removing it, so it can show again once the time has
  // passed.
  if (is_update_snoozed(config::load_config(), app.clock().wall_now())) return nullptr;
  const auto* runtime = app.try_state<UpdateRuntime>();
  if (!runtime) return nullptr;
  return runtime->pending().value_or(json::value(nullptr));
}

tovane::result<void> open_installer_update(framework::application& app) {
  const auto unsnoozed = config::update_config_if([](config::AppConfig& c) {
    if (!c.update_snoozed_until) return false;
    c.update_snoozed_until.reset();
    return true;
  });
  // Returns before the window is touched, so a failed save leaves it as it was.
  if (!unsnoozed) return tovane::fail(unsnoozed.error());
  const auto main = app.get_window("main");
  if (!main) return tovane::fail("main window missing");
  (void)main->set_fullscreen(false);
  (void)main->unmaximize();
  (void)main->set_min_inner_size(std::nullopt);
  (void)main->set_inner_size({1040, 720});
  (void)main->set_resizable(false);
  (void)main->set_maximizable(false);
  // Decorations go last, so the menu refresh below sees them off and removes the menu bar.
  (void)main->set_decorations(false);
  (void)menu::refresh_menu(app);
  (void)main->center();
  (void)main->show();
  (void)main->focus();
  // Only this result reaches the caller; those of the window calls above are discarded.
  return main->navigate(framework::app_url("setup/index.html#update"));
}

}  // namespace tovane::update
