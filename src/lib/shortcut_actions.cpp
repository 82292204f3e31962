/*
 * Connects the configured key combination with the menu's new-chat script, logging a failed
 * registration instead of returning it.
 */
#include "lib/shortcut_actions.hpp"

#include <string>

#include "base/log.hpp"
#include "framework/plugins/global_shortcut.hpp"
#include "lib/menu_actions.hpp"
#include "lib/shortcut.hpp"

namespace tovane::lib {

void register_global_shortcut(framework::application& app, std::string_view configured) {
  // The log lines show this text, so a configured "alt+space" appears as "Ctrl+Alt+Space".
  const std::string text = normalize_shortcut(configured);
  const auto keys = framework::parse_accelerator(text);
  if (!keys) {
    tovane::log_line("bad shortcut '" + text + "': " + keys.error());
    return;
  }
  auto* plugin = app.plugin<framework::global_shortcut_plugin>();
  // A missing plugin becomes a failed result, so it is logged like a refused registration.
  const auto registered = plugin ? plugin->register_shortcut(app, *keys, on_global_shortcut)
                                 : tovane::result<void>(tovane::fail("the global shortcut plugin is not registered"));
  if (!registered) tovane::log_line("global shortcut '" + text + "' unavailable: " + registered.error());
}

void on_global_shortcut(framework::application& app, const framework::accelerator&, bool pressed) {
  // Without this test a release would start a second chat.
  if (!pressed) return;
  if (const auto main = app.get_window("main")) {
    (void)main->show();
    (void)main->unminimize();
    (void)main->focus();
  }
  if (const auto script = run_menu_action("new-chat")) eval_in_main_window(app, *script);
}

}  // namespace tovane::lib
