/*
 * Records the finished setup first and touches the window only after the save succeeded. A missing
 * "main" skips the window steps and is then reported by navigate_to_boot. The order matters,
 * because the saved fields decide what the next launch opens.
 */
#include "lib/setup_completion.hpp"

#include "base/app_identity.hpp"
#include "lib/installer_runtime.hpp"
#include "config/config_file.hpp"
#include "lib/navigation.hpp"
#include "menu/menu_refresh.hpp"

namespace tovane::lib {

std::string unix_seconds_text(std::chrono::system_clock::time_point when) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  return seconds > 0 ? std::to_string(seconds) : "0";
}

framework::command_result mark_setup_complete(framework::application& app) {
  const std::string completed = unix_seconds_text(app.clock().wall_now());
  // Both fields are needed for setup_mode to answer "none"; without the matching version it would
  // answer "update".
  const auto saved = config::update_config([&](config::AppConfig& c) {
    c.setup_completed = completed;
    c.last_run_version = std::string(app_version);
  });
  if (!saved) return framework::command_error(saved.error());
  // From here on a close request closes "main" again instead of hiding it.
  if (auto* installer = app.try_state<lib::InstallerRuntime>()) installer->keep_alive.exchange(false);
  if (const auto main = app.get_window("main")) {
    // Each request stands alone: one that fails does not keep the window from the rest.
    (void)main->set_resizable(true);
    (void)main->set_maximizable(true);
    (void)main->set_min_inner_size(framework::size{940, 600});
    (void)main->set_inner_size({1280, 820});
    (void)main->set_decorations(true);
    (void)menu::refresh_menu(app);
    (void)main->center();
  }
  return framework::null_or_error(navigate_to_boot(app));
}

}  // namespace tovane::lib
