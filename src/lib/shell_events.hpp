#pragma once
// The three callbacks that decide how the shell ends and how its main window survives.

#include <string>
#include <vector>

#include "framework/application.hpp"

namespace tovane::lib {

// At exit-requested and at exit: stops the engine child and the Ollama child this program
// started; never prevents the exit. Main thread.
void on_run_event(framework::application& app, const framework::run_event& event);

// A close request of "main" while the installer keep-alive flag is set hides the window instead.
void on_window_event(framework::window& w, framework::window_event& event);

// A second start: shows, restores and focuses "main" (the deep-link plugin has seen the
// arguments already). Main thread.
void on_second_instance(framework::application& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace tovane::lib
