#pragma once
// The setup hook: loads the configuration and opens the main window with its init script.

#include <string>

#include "base/result.hpp"
#include "config/app_config.hpp"
#include "framework/application.hpp"
#include "framework/window_options.hpp"

namespace tovane::lib {

// "fresh", "update" or "none", decided once per launch from the configuration.
std::string setup_mode(const config::AppConfig& config);

// The main window for this configuration: the boot page or the setup wizard, with its size and
// attributes and the desktop init script.
framework::window_options main_window_options(const config::AppConfig& config);

// The desktop init script: window.__TOVANE_DESKTOP__, __TOVANE_SETUP_MODE and, when this
// machine's own server applies, __TOVANE_SERVER__.
std::string desktop_init_script(const config::AppConfig& config);

// Builds the main window; an error ends the program ("Failed to setup app: {error}"). Main thread.
tovane::result<void> setup_app(framework::application& app, const config::AppConfig& config);

// The setup hook: load_config, then setup_app.
tovane::result<void> on_setup(framework::application& app);

}  // namespace tovane::lib
