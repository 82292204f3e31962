#include "lib/setup.hpp"

#include "base/app_identity.hpp"
#include "base/log.hpp"
#include "config/config_file.hpp"
#include "framework/app_origin.hpp"
#include "json/writer.hpp"
#include "lib/shortcut.hpp"

namespace tovane::lib {
namespace {

// The content of a single-quoted JavaScript string that reads back as the text.
std::string js_single_quoted(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') out += "\\\\";
    else if (c == '\'') out += "\\'";
    else if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (text.substr(i, 3) == "\xE2\x80\xA8") out += "\\u2028", i += 2;
    else if (text.substr(i, 3) == "\xE2\x80\xA9") out += "\\u2029", i += 2;
    else out += c;
  }
  return out;
}

std::string server_assignment(const config::AppConfig& config) {
  if (config.active_server && config.active_server->rfind("me-", 0) != 0) return "";
  for (const auto& entry : config.servers) {
    if (!entry.own) continue;
    json::value own = json::value::object();
    own["name"] = entry.name;
    own["own"] = true;
    return " window.__TOVANE_SERVER__ = " + json::write_compact(own) + ";";
  }
  return "";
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
  } else {
    o.url = framework::app_url("setup/index.html");
    o.inner_size = {1040, 720};
    o.decorations = false;
    o.resizable = false;
    o.maximizable = false;
    o.centered = true;
  }
  o.init_scripts = {desktop_init_script(config)};
  return o;
}

tovane::result<void> setup_app(framework::application& app, const config::AppConfig& config) {
  const auto options = main_window_options(config);
  auto main = app.create_window(options);
  if (!main) return tovane::fail(main.error());
  const std::string page = setup_mode(config) == "none" ? "index.html" : "setup/index.html";
  tovane::log_line("main window built: " + page + " (" + std::to_string(options.inner_size.width) + "x" +
                   std::to_string(options.inner_size.height) + ")");
  return tovane::ok();
}

tovane::result<void> on_setup(framework::application& app) { return setup_app(app, config::load_config()); }

}  // namespace tovane::lib
