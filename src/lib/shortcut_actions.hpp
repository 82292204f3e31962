#pragma once
// The global shortcut: registered once at launch; a press brings window "main" forward and
// starts a new chat in it.

#include <string_view>

#include "framework/accelerator.hpp"
#include "framework/application.hpp"

namespace tovane::lib {

// Normalises, parses and registers the configured combination; never fails: a text that does not
// parse or a combination that is taken is written as a log line. Main thread.
void register_global_shortcut(framework::application& app, std::string_view configured);

// The shortcut's handler: on a press, show, unminimise and focus "main", then run the new-chat
// script there; a release does nothing. Main thread.
void on_global_shortcut(framework::application& app, const framework::accelerator& keys, bool pressed);

}  // namespace tovane::lib
