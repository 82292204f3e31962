#pragma once
// The second window "local": the local engine's own interface while the main window shows a team
// server's.

#include "base/result.hpp"
#include "framework/window_options.hpp"

namespace tovane::framework {
class application;
}

namespace tovane::local {

// The window "local" at this (already parsed) address: title, size and minimum size; nothing else set.
framework::window_options local_window_options(const std::string& url);

// Brings "local" forward (show and restore, failures ignored; a failed focus is the error), or
// builds it at the local engine URL (only http and https). Fails with the URL parser's text ("relative
// URL without a base" for a text without a scheme) or the framework's text. Main thread.
tovane::result<void> open_local_window(framework::application& app);

}  // namespace tovane::local
