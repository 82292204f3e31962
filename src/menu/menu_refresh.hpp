#pragma once
// Puts the application menu on window "main" (or takes it away while that window is the
// undecorated setup window) and keeps MenuRuntime in step with it. Main thread.

#include <string_view>

#include "base/result.hpp"
#include "framework/application.hpp"
#include "framework/command_result.hpp"

namespace tovane::menu {

// Stores the language and the admin flag in MenuRuntime (when registered), then refresh_menu.
tovane::result<void> set_menu_state(framework::application& app, bool english, bool admin);

// Builds a whole menu from MenuRuntime (the environment's language and admin when unset) and sets
// it on window "main"; removes it while "main" is undecorated; succeeds without "main". Fails
// with the framework's text.
tovane::result<void> refresh_menu(framework::application& app);

// Command desktop_menu_sync: the page's language and admin flag; rebuilds only on a change.
framework::command_result desktop_menu_sync(framework::application& app, std::string_view lang, bool admin);

}  // namespace tovane::menu
