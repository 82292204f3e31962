#pragma once
// What the application menu's own items do, and the scripts they (and the global shortcut) run
// in the page of window "main".

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "framework/application.hpp"

namespace tovane::lib {

// The page script of a menu item, or nothing for an id without one. No side effects.
std::optional<std::string> run_menu_action(std::string_view id);

// The script wrapped so that it returns at once unless the page defines window.__setTweak.
std::string guarded_script(std::string_view script);

// Evaluates the guarded script in window "main" without awaiting it; nothing without "main".
// Main thread.
void eval_in_main_window(framework::application& app, std::string_view script);

// The menu-event handler: exit, docs, check-updates and reconnect here, every other id through
// run_menu_action. Main thread.
void on_menu_event(framework::application& app, std::string_view id);

// One update check from the menu: an available update hands window "main" to the setup page in
// update mode; any other outcome is told to the pages as "tovane://update-check". Async runtime.
boost::asio::awaitable<void> menu_check_updates(framework::application& app);

}  // namespace tovane::lib
