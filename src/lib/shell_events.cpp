#include "lib/shell_events.hpp"

#include "lib/installer_runtime.hpp"
#include "engine/engine_stop.hpp"
#include "hub/proxy/team_runtime.hpp"
#include "ollama/ollama_runtime.hpp"

namespace tovane::lib {

void on_run_event(framework::application& app, const framework::run_event& event) {
  if (event.kind != framework::run_event_kind::exit_requested && event.kind != framework::run_event_kind::exit) return;
  // The team proxy's accept loop, monitor and open page connections end first, so that nothing of
  // it outlives the exit.
  if (app.try_state<hub::TeamRuntime>() != nullptr) hub::close_team_proxy(app);
  engine::stop_engine(app);
  ollama::stop_started_ollama(app);
}

void on_window_event(framework::window& w, framework::window_event& event) {
  if (event.kind() != framework::window_event_kind::close_requested) return;
  // The window knows its application only through the framework; the flag is read through it.
  auto* installer = w.application_handle().try_state<lib::InstallerRuntime>();
  if (installer == nullptr || !installer->keep_alive.load()) return;
  if (w.label() != "main") return;
  event.prevent_close();
  (void)w.hide();
}

void on_second_instance(framework::application& app, const std::vector<std::string>&, const std::string&) {
  auto main = app.get_window("main");
  if (!main) return;
  (void)main->show();
  (void)main->unminimize();
  (void)main->focus();
}

}  // namespace tovane::lib
