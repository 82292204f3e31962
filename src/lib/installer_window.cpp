/*
 * Acts on the installer's window and its keep-alive flag, and opens a system settings page.
 */
#include "lib/installer_window.hpp"

#include "lib/installer_runtime.hpp"
#include "framework/application.hpp"
#include "lib/navigation.hpp"

namespace tovane::lib {

tovane::result<void> installer_attention(framework::application& app) {
  auto main = app.get_window("main");
  if (!main) return tovane::fail("main window missing");
  (void)main->show();
  (void)main->unminimize();
  (void)main->focus();
  // Only this result is reported, so a window that could not be shown or focused does not make the
  // command fail.
  return main->request_user_attention();
}

void installer_keep_alive(framework::app& app, bool on) {
  // Without a registered InstallerRuntime the request is dropped silently.
  if (auto* installer = app.try_state<lib::InstallerRuntime>()) installer->keep_alive.store(on);
}

tovane::result<void> open_storage_settings(framework::application& app) {
  return open_with_system(app, "ms-settings:storagesense");
}

}  // namespace tovane::lib
