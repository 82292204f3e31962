/*
 * Turns a menu item's id into native work or into a script for the page in window "main".
 * on_menu_event tests the ids it handles itself first; the others go to run_menu_action, which
 * searches two constant tables, and eval_in_main_window wraps and evaluates what it finds. An id
 * found nowhere ends without effect. The update check runs as a coroutine on the application's
 * executor and posts back to the main thread only to open the installer page.
 */
#include "lib/menu_actions.hpp"

#include <array>
#include <utility>

#include "base/app_identity.hpp"
#include "base/log.hpp"
#include "config/config_file.hpp"
#include "framework/spawn_logged.hpp"
#include "json/member.hpp"
#include "lib/link_allowlist.hpp"
#include "lib/navigation.hpp"
#include "menu/menu_runtime.hpp"
#include "menu/menu_text.hpp"
#include "update/update_service.hpp"

namespace tovane::lib {
namespace {

struct view_row {
  std::string_view id, view, tab;  // an empty tab is sent as undefined
};

constexpr std::array<view_row, 8> views = {{
    {"go-home", "home", ""},
    {"go-chats", "chats", ""},
    {"go-projects", "projects", ""},
    {"go-team", "team", "w"},
    {"go-conn", "conn", "on"},
    {"go-models", "models", "all"},
    {"go-board", "board", "bord"},
    {"go-server", "server", "overview"},
}};

struct script_row {
  std::string_view id, script;
};

constexpr std::array<script_row, 6> scripts = {{
    {"new-chat", "window.__setTweak({ view: 'chat', chatState: 'empty', chatId: null });"},
    {"search", "window.dispatchEvent(new Event('v3:search'));"},
    {"settings", "window.dispatchEvent(new CustomEvent('v3:go', { detail: ['settings', undefined] }));"},
    {"help-open", "window.dispatchEvent(new CustomEvent('v3:modal', { detail: 'help' }));"},
    {"toggle-theme",
     "window.__setTweak('theme', document.documentElement.dataset.mode === 'dark' ? 'light' : 'dark');"},
    {"toggle-nav", "window.__setTweak('collapsed', !document.querySelector('.app.is-col'));"},
}};

// Builds the v3:go event of a row: "go-team" gives the detail ['team', 'w'], "go-home" gives
// ['home', undefined]. View and tab are put between single quotes as they stand, so a table entry
// must not contain a quote or a backslash.
std::string go_script(const view_row& row) {
  const std::string tab = row.tab.empty() ? "undefined" : '\'' + std::string(row.tab) + '\'';
  return "window.dispatchEvent(new CustomEvent('v3:go', { detail: ['" + std::string(row.view) + "', " + tab + "] }));";
}

// The notice key for a check that found no update.
std::string_view notice_key(std::string_view status, bool check_updates) {
  // Every status but "none" counts as a failure here, including the "error" that
  // menu_check_updates fills in.
  if (status != "none") return "update-failed";
  return check_updates ? "up-to-date" : "updates-off";
}

}  // namespace

std::optional<std::string> run_menu_action(std::string_view id) {
  for (const auto& row : scripts)
    if (row.id == id) return std::string(row.script);
  for (const auto& row : views)
    if (row.id == id) return go_script(row);
  return std::nullopt;
}

std::string guarded_script(std::string_view script) {
  // The function gives the early return something to return from; at the top level of a script,
  // return is a syntax error. The closing text follows on the same line, so a script ending in a
  // // comment would swallow it.
  return "(function(){ if (typeof window.__setTweak !== 'function') return; " + std::string(script) + " })();";
}

void eval_in_main_window(framework::application& app, std::string_view script) {
  if (const auto main = app.get_window("main")) (void)main->eval(guarded_script(script));
}

void on_menu_event(framework::application& app, std::string_view id) {
  if (id == "exit") {
    app.exit(0);
  } else if (id == "docs") {
    (void)open_external(app, documentation_url());
  } else if (id == "check-updates") {
    // Spawned, so the menu handler returns without waiting for the check.
    framework::spawn_logged(app.executor(), menu_check_updates(app), "menu update check");
  } else if (id == "reconnect") {
    (void)navigate_to_boot(app);
  } else if (const auto script = run_menu_action(id)) {
    eval_in_main_window(app, *script);
  }
}

boost::asio::awaitable<void> menu_check_updates(framework::application& app) {
  const json::value result = co_await update::check_update(app);
  const auto* status_member = json::find_member(result, "status");
  // A missing status, or one that is not a string, becomes "error" and so ends as the
  // "update-failed" notice.
  const std::string status =
      status_member && status_member->is_string() ? status_member->get<std::string>() : std::string("error");
  if (status == "update") {
    // Stored before the post, so the result is in place when open_installer_update runs.
    update::set_pending_update(app, result);
    // Window work belongs to the main thread; the check itself stays here.
    app.post_main([shell = &app] {
      // Only the application's address is captured, since the coroutine's locals may be gone by
      // now.
      if (auto r = update::open_installer_update(*shell); !r)
        tovane::log_line("open installer for update failed: " + r.error());
    });
    co_return;
  }
  const auto* menu_state = app.try_state<menu::MenuRuntime>();
  // English is the fallback both without a menu state and while its language is unset.
  const bool english = menu_state ? menu_state->get().english.value_or(true) : true;
  const bool check_updates = config::load_config().check_updates;
  json::value payload = json::value::object();
  payload["status"] = status;
  payload["text"] = std::string(menu::menu_text(english, notice_key(status, check_updates)));
  payload["version"] = std::string(app_version);
  const auto* error_member = json::find_member(result, "error");
  // The "error" key is present in every payload, null when the result has none.
  payload["error"] = error_member ? *error_member : json::value(nullptr);
  app.emit("tovane://update-check", payload);
}

}  // namespace tovane::lib
