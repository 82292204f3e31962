#pragma once
// The shell's menu, shortcut and setup-completion pieces on the headless backend: the managed
// states and plugins the real run registers, the shell's command table, and window "main" opened
// as setup_app opens it for a given configuration.

#include <chrono>
#include <memory>
#include <string>

#include "common/wait_for.hpp"
#include "config/app_config.hpp"
#include "framework/plugins/global_shortcut.hpp"
#include "framework/plugins/opener.hpp"
#include "headless/headless_app.hpp"
#include "lib/dispatcher.hpp"
#include "lib/installer_runtime.hpp"
#include "lib/menu_actions.hpp"
#include "lib/setup.hpp"
#include "menu/menu_runtime.hpp"
#include "update/update_runtime.hpp"

namespace tovane::kit {

inline framework::builder shell_builder() {
  framework::builder b;
  b.plugin(std::make_unique<framework::opener_plugin>());
  b.plugin(std::make_unique<framework::global_shortcut_plugin>());
  b.manage<menu::MenuRuntime>();
  b.manage<lib::InstallerRuntime>();
  b.manage<update::UpdateRuntime>();
  b.invoke_handler(lib::invoke_handler());
  return b;
}

class menu_shell : public headless_app {
 public:
  explicit menu_shell(framework::headless::options opts = {},
                      const std::function<void(framework::app_context&)>& shape_context = {})
      : headless_app(shell_builder(), std::move(opts), main_window_only(), shape_context) {
    on_main([this] {
      app().on_menu_event(lib::on_menu_event);
      return 0;
    });
  }

  // Opens "main" as the setup window ("fresh") or the boot window ("none").
  void open_main(bool boot) {
    config::AppConfig c;
    if (boot) {
      c.setup_completed = "1700000000";
      c.last_run_version = "2.1.15";
    }
    on_main([&] {
      auto w = app().create_window(lib::main_window_options(c));
      EXPECT_TRUE(w);
      return 0;
    });
  }

  framework::headless::window_record main() { return *backend().record("main"); }

  // The answer of a call made by the page that "main" shows now.
  framework::headless::bridge_answer call_from_main(const std::string& cmd, json::value args = json::value::object()) {
    return call("main", main().url, cmd, std::move(args));
  }

  // Waits until the recorded window satisfies pred.
  template <class P>
  bool wait_main(P pred) {
    return wait_for([&] { return pred(main()); }, std::chrono::seconds(10));
  }
};

}  // namespace tovane::kit
