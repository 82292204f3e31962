#include "lib/setup.hpp"

#include "base/app_identity.hpp"
#include "base/log.hpp"
#include "config/config_file.hpp"
#include "framework/app_origin.hpp"
#include "json/writer.hpp"
#include "engine/health_watch.hpp"
#include "engine/launcher.hpp"
#include "framework/plugins/deep_link.hpp"
#include "framework/spawn_logged.hpp"
#include "hub/own_server/own_server_join.hpp"
#include "hub/proxy/team_runtime.hpp"
#include "lib/menu_actions.hpp"
#include "lib/navigation.hpp"
#include "lib/shortcut.hpp"
#include "lib/shortcut_actions.hpp"
#include "local/local_watcher.hpp"
#include "menu/menu_language.hpp"
#include "menu/menu_refresh.hpp"
#include "ollama/ollama_daemon.hpp"
#include "service/server_upkeep.hpp"
#include "update/update_check_loop.hpp"

namespace tovane::lib {
namespace {

// The content of a single-quoted JavaScript string that reads back as the text.
std::string js_single_quoted(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\')
      out += "\\\\";
    else if (c == '\'')
      out += "\\'";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (text.substr(i, 3) == "\xE2\x80\xA8")
      out += "\\u2028", i += 2;
    else if (text.substr(i, 3) == "\xE2\x80\xA9")
      out += "\\u2029", i += 2;
    else
      out += c;
  }
  return out;
}

std::string server_assignment(const config::AppConfig& config) {
  if (config.active_server && !config::is_own_member_id(*config.active_server)) return "";
  const config::ServerEntry* entry = config::first_own_entry(config.servers);
  if (entry == nullptr) return "";
  json::value own = json::value::object();
  own["name"] = entry->name;
  own["own"] = true;
  return " window.__TOVANE_SERVER__ = " + json::write_compact(own) + ";";
}

}  // namespace

std::string setup_mode(const config::AppConfig& config) {
  if (!config.setup_completed) return "fresh";
  if (config.last_run_version && *config.last_run_version == app_version) return "none";
  return "update";
}

std::string desktop_init_script(const config::AppConfig& config) {
  return "window.__TOVANE_DESKTOP__ = { surface: 'desktop-win', os: 'win', shortcut: '" +
         js_single_quoted(shortcut_display_form(config.shortcut)) + "', appVersion: '" + std::string(app_version) +
         "' }; window.__TOVANE_SETUP_MODE = '" + setup_mode(config) + "';" + server_assignment(config);
}

framework::window_options main_window_options(const config::AppConfig& config) {
  framework::window_options o;
  o.label = "main";
  o.title = std::string(app_product_name);
  if (setup_mode(config) == "none") {
    o.url = framework::app_url("index.html");
    o.inner_size = {1280, 820};
    o.min_inner_size = framework::size{940, 600};
    // boot/index.html's --bg in its light and dark scheme.
    o.first_page_background = framework::page_background{"#FBF8F2", "#13110E"};
  } else {
    o.url = framework::app_url("setup/index.html");
    o.inner_size = {1040, 720};
    o.decorations = false;
    o.resizable = false;
    o.maximizable = false;
    o.centered = true;
    // The wizard is always in its light mode (boot/setup/index.html), whose --bg is this paper colour.
    o.first_page_background = framework::page_background{"#FBF8F2", "#FBF8F2"};
  }
  o.init_scripts = {desktop_init_script(config)};
  return o;
}

namespace {

// Loads "main" from the effective engine URL; the upkeep task drops the error without a line.
void reload_engine_page(framework::application& app) { (void)navigate_to_engine(app); }

// The server upkeep task: keeps the team server on this machine current, then joins it.
boost::asio::awaitable<void> keep_own_server(framework::application& app) {
  const bool restarted = co_await service::keep_local_server_current(app);
  // Named, not temporaries: g++ 12 destroys temporaries of a co_await expression twice.
  hub::engine_navigator navigate = reload_engine_page;
  hub::own_server_steps steps;
  co_await hub::join_own_server(app, restarted, std::move(navigate), std::move(steps));
}

// Registers the deep-link schemes of the application context; a failure is logged and setup goes on.
void register_deep_link_schemes(framework::application& app) {
  auto* deep_link = app.plugin<framework::deep_link_plugin>();
  if (deep_link == nullptr) return;
  if (auto registered = deep_link->register_schemes(app); !registered)
    tovane::log_line("tovane:// registration skipped: " + registered.error());
}

}  // namespace

tovane::result<void> setup_app(framework::application& app, const config::AppConfig& config) {
  hub::start_team_runtime(app);
  framework::spawn_logged(app.executor(), local::watch_local_window(app), "local window watcher");
  framework::spawn_logged(app.executor(), keep_own_server(app), "server upkeep");
  // The engine of the application's resources is started or reused before the window opens.
  engine::start_managed_engine_at_launch(app, config);
  if (config.ollama_managed)
    framework::spawn_logged(app.executor(), ollama::auto_start_ollama(app), "ollama auto-start");
  const auto options = main_window_options(config);
  auto main = app.create_window(options);
  if (!main) return tovane::fail(main.error());
  const std::string page = setup_mode(config) == "none" ? "index.html" : "setup/index.html";
  tovane::log_line("main window built: " + page + " (" + std::to_string(options.inner_size.width) + "x" +
                   std::to_string(options.inner_size.height) + ")");
  register_global_shortcut(app, config.shortcut);
  // The first menu shows the administrator items enabled; the engine's pages correct it.
  if (auto menu = menu::set_menu_state(app, menu::detect_menu_language(), true); !menu) return menu;
  app.on_menu_event(on_menu_event);
  register_deep_link_schemes(app);
  framework::spawn_logged(app.executor(), engine::watch_engine_status(app), "engine status watcher");
  framework::spawn_logged(app.executor(), update::update_check_loop(app), "update check");
  return tovane::ok();
}

tovane::result<void> on_setup(framework::application& app) { return setup_app(app, config::load_config()); }

}  // namespace tovane::lib
