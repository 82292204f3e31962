#pragma once
// A framework plugin: initialised at build in registration order, answers the pages' commands of
// its own ("plugin:{name}|{command}") and sees the run events.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "framework/app_context.hpp"
#include "framework/command_result.hpp"
#include "framework/events.hpp"
#include "json/value.hpp"

namespace tovane::framework {

class application;
class window;

enum class init_outcome {
  proceed,
  end_process,  // this start was handed to a running instance: the process ends with code 0
};

class plugin {
 public:
  virtual ~plugin() = default;
  // The name in command keys, e.g. "deep-link".
  virtual std::string_view name() const = 0;
  // Runs once at build before the backend is made (so before any display is needed), on the main
  // thread, in registration order, with the program's arguments; an error fails the build.
  virtual tovane::result<init_outcome> prepare(const app_context& context, const std::vector<std::string>& args) {
    (void)context, (void)args;
    return init_outcome::proceed;
  }
  // Runs once at build after every prepare, on the main thread, in registration order; an error
  // fails the build.
  virtual tovane::result<init_outcome> initialize(application& app) {
    (void)app;
    return init_outcome::proceed;
  }
  // Answers a page's call of one of this plugin's commands (the access check has passed);
  // nullopt when the plugin has no such command. Main thread.
  virtual std::optional<command_result> handle_command(application& app, window& caller, std::string_view command,
                                                       const json::value& args) {
    (void)app, (void)caller, (void)command, (void)args;
    return std::nullopt;
  }
  // Sees every run event, before the application's run callback. Main thread.
  virtual void on_run_event(application& app, const run_event& event) { (void)app, (void)event; }
};

}  // namespace tovane::framework
