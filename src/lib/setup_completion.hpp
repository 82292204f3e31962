#pragma once
// The end of a setup run: the configuration records it, and the setup window becomes the boot
// window.

#include <chrono>
#include <string>

#include "framework/application.hpp"
#include "framework/command_result.hpp"

namespace tovane::lib {

// Whole seconds since 1970 in decimal, truncated toward zero; "0" for a time before 1970.
std::string unix_seconds_text(std::chrono::system_clock::time_point when);

// Command mark_setup_complete: saves setup_completed and last_run_version, clears the installer's
// keep-alive, turns "main" into the decorated, resizable 1280x820 window with its menu and
// navigates it to the boot page. Fails with the save's text (nothing else changes) or
// navigate_to_boot's text. Main thread.
framework::command_result mark_setup_complete(framework::application& app);

}  // namespace tovane::lib
