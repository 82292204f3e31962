#pragma once
// The shell's command table on the headless backend, with the updater's built-in settings pointing
// at a test's update host, an injected app version and a clock of any speed.

#include <memory>
#include <string>

#include "headless/menu_shell.hpp"
#include "net/update_host.hpp"

namespace tovane::test {

struct update_shell_options {
  std::string version = "2.1.15";
  double clock_speed = 1.0;
  framework::headless::options backend;
  // The program's arguments, which a restart starts the program with.
  std::vector<std::string> arguments;
};

inline framework::builder shell_builder_with(double speed, std::vector<std::string> arguments) {
  auto b = kit::shell_builder();
  b.clock(tovane::clock(speed));
  b.arguments(std::move(arguments));
  return b;
}

class update_shell : public kit::headless_app {
 public:
  update_shell(const kit::update_host& host, update_shell_options o = {})
      : update_shell(host, std::make_unique<framework::headless::backend>(std::move(o.backend)), o) {}
  // The same on a backend the test made; o.backend is not used.
  update_shell(const kit::update_host& host, std::unique_ptr<framework::headless::backend> backend,
               const update_shell_options& o = {})
      : kit::headless_app(std::move(backend), shell_builder_with(o.clock_speed, o.arguments), kit::main_window_only(),
                          [&](framework::app_context& c) {
                            c.version = o.version;
                            c.updater = {{host.url("/desktop/latest.json")}, host.key().public_base64()};
                          }) {}

  // Opens "main" on the wizard page, as the update mode shows it.
  void open_wizard() { open("main", framework::app_url("setup/index.html#update")); }

  // The answer of a call from the wizard page in "main", waited for up to the deadline.
  framework::headless::bridge_answer call_wizard(const std::string& cmd,
                                                 std::chrono::seconds deadline = std::chrono::seconds(60)) {
    auto f = backend().invoke("main", framework::app_url("setup/index.html#update"), cmd, json::value{{"ignored", 1}});
    if (f.wait_for(deadline) != std::future_status::ready) return {false, "no answer"};
    return f.get();
  }
};

}  // namespace tovane::test
