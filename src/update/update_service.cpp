#include "update/update_service.hpp"

#include "base/log.hpp"
#include "config/config_file.hpp"
#include "framework/app_origin.hpp"
#include "menu/menu_refresh.hpp"
#include "update/update_runtime.hpp"

namespace tovane::update {

boost::asio::awaitable<json::value> check_update(framework::app& app) {
  if (!config::load_config().check_updates) co_return json::value{{"status", "none"}};
  const auto* runtime = app.try_state<UpdateRuntime>();
  const update_checker checker = runtime ? runtime->checker() : update_checker{};
  if (!checker) {
    const std::string text = "the updater is not part of this build";
    tovane::log_line("updater build failed: " + text);
    co_return json::value{{"status", "error"}, {"error", text}};
  }
  co_return co_await checker();
}

void set_pending_update(framework::app& app, std::optional<json::value> update) {
  if (auto* runtime = app.try_state<UpdateRuntime>()) runtime->set_pending(std::move(update));
}

tovane::result<void> open_installer_update(framework::application& app) {
  const auto unsnoozed = config::update_config_if([](config::AppConfig& c) {
    if (!c.update_snoozed_until) return false;
    c.update_snoozed_until.reset();
    return true;
  });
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
  return main->navigate(framework::app_url("setup/index.html#update"));
}

}  // namespace tovane::update
