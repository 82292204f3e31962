#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "common/wait_for.hpp"
#include "config/config_file.hpp"
#include "home/temp_home.hpp"
#include "lib/shortcut_actions.hpp"
#include "menu/menu_refresh.hpp"
#include "menu_fixture.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;

std::string guarded(const std::string& script) {
  return "(function(){ if (typeof window.__setTweak !== 'function') return; " + script + " })();";
}

TEST(MenuActions, OwnItemsRunTheirGuardedScriptInMain) {
  kit::temp_home home;
  test::menu_shell shell;
  shell.open_main(true);
  shell.open("local", "http://127.0.0.1:1/");
  struct row {
    std::string id, script;
  };
  const std::vector<row> rows = {
      {"new-chat", "window.__setTweak({ view: 'chat', chatState: 'empty', chatId: null });"},
      {"search", "window.dispatchEvent(new Event('v3:search'));"},
      {"settings", "window.dispatchEvent(new CustomEvent('v3:go', { detail: ['settings', undefined] }));"},
      {"help-open", "window.dispatchEvent(new CustomEvent('v3:modal', { detail: 'help' }));"},
      {"toggle-theme",
       "window.__setTweak('theme', document.documentElement.dataset.mode === 'dark' ? 'light' : 'dark');"},
      {"toggle-nav", "window.__setTweak('collapsed', !document.querySelector('.app.is-col'));"},
      {"go-home", "window.dispatchEvent(new CustomEvent('v3:go', { detail: ['home', undefined] }));"},
      {"go-chats", "window.dispatchEvent(new CustomEvent('v3:go', { detail: ['chats', undefined] }));"},
      {"go-projects", "window.dispatchEvent(new CustomEvent('v3:go', { detail: ['projects', undefined] }));"},
      {"go-team", "window.dispatchEvent(new CustomEvent('v3:go', { detail: ['team', 'w'] }));"},
      {"go-conn", "window.dispatchEvent(new CustomEvent('v3:go', { detail: ['conn', 'on'] }));"},
      {"go-models", "window.dispatchEvent(new CustomEvent('v3:go', { detail: ['models', 'all'] }));"},
      {"go-board", "window.dispatchEvent(new CustomEvent('v3:go', { detail: ['board', 'bord'] }));"},
      {"go-server", "window.dispatchEvent(new CustomEvent('v3:go', { detail: ['server', 'overview'] }));"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id);
    const auto before = shell.main().evaluated_scripts.size();
    // Chosen in the other window too: the script still goes to "main".
    shell.backend().choose_menu_item("local", r.id);
    ASSERT_TRUE(shell.wait_main([&](const auto& m) { return m.evaluated_scripts.size() == before + 1; }));
    EXPECT_EQ(shell.main().evaluated_scripts.back(), guarded(r.script));
  }
  // Ids without a script, in any case variant, run nothing.
  const auto before = shell.main().evaluated_scripts.size();
  for (const std::string id : {"New-Chat", "go-home ", "about", "predefined:copy", ""})
    shell.backend().choose_menu_item("main", id);
  shell.on_main([] { return 0; });
  EXPECT_EQ(shell.main().evaluated_scripts.size(), before);
  EXPECT_FALSE(shell.backend().record("local")->evaluated_scripts.size());
}

TEST(MenuActions, ExitDocsAndReconnect) {
  kit::temp_home home;
  {
    test::menu_shell shell;
    shell.open_main(true);
    (void)shell.app().get_window("main");
    shell.on_main([&] { return shell.app().get_window("main")->navigate("http://127.0.0.1:1/").has_value(); });
    shell.backend().choose_menu_item("main", "reconnect");
    EXPECT_TRUE(shell.wait_main([](const auto& m) { return m.url == framework::app_url("index.html"); }));

    shell.backend().choose_menu_item("main", "docs");
    ASSERT_TRUE(kit::wait_for([&] { return !shell.backend().opened_uris().empty(); }, 10s));
    EXPECT_EQ(shell.backend().opened_uris(), std::vector<std::string>{"https://tovane.nl/docs/"});

    shell.backend().choose_menu_item("main", "exit");
    ASSERT_TRUE(kit::wait_for([&] { return shell.ended(); }, 10s));
    EXPECT_EQ(shell.exit_code(), 0);
    const auto events = shell.run_events();
    EXPECT_NE(std::find(events.begin(), events.end(), framework::run_event_kind::exit_requested), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), framework::run_event_kind::exit), events.end());
  }
  // Reconnect without "main" does nothing and fails quietly.
  test::menu_shell shell;
  shell.open("local", "http://127.0.0.1:1/");
  shell.backend().choose_menu_item("local", "reconnect");
  shell.on_main([] { return 0; });
  EXPECT_EQ(shell.backend().record("local")->url, "http://127.0.0.1:1/");
}

// The page in "main" listens to the update-check event as the engine's pages do.
void listen_to_update_check(test::menu_shell& shell) {
  const auto answer = shell.call_from_main("plugin:event|listen", {{"event", "tovane://update-check"}});
  ASSERT_TRUE(answer.ok) << answer.value;
}

TEST(MenuCheckUpdates, TellsThePagesTheOutcomeInTheMenuLanguage) {
  struct row {
    std::string name;
    std::optional<json::value> answer;  // none: no checker in this build
    bool check_updates;
    std::optional<bool> english;  // unset: the menu state was never stored
    json::value payload;
  };
  const json::value null;
  const std::vector<row> rows = {
      {"up to date", json::value{{"status", "none"}}, true, true,
       {{"status", "none"}, {"text", "You have the latest version"}, {"version", "2.1.15"}, {"error", null}}},
      {"up to date in Dutch", json::value{{"status", "none"}}, true, false,
       {{"status", "none"}, {"text", "Je hebt de nieuwste versie"}, {"version", "2.1.15"}, {"error", null}}},
      {"updates off", json::value{{"status", "update"}}, false, std::nullopt,
       {{"status", "none"},
        {"text", "Updates are turned off in the app settings"},
        {"version", "2.1.15"},
        {"error", null}}},
      {"updates off in Dutch", json::value{{"status", "none"}}, false, false,
       {{"status", "none"},
        {"text", "Updates staan uit in de instellingen van de app"},
        {"version", "2.1.15"},
        {"error", null}}},
      {"no network", json::value{{"status", "error"}, {"error", "error sending request"}}, true, true,
       {{"status", "error"},
        {"text", "Checking for updates failed"},
        {"version", "2.1.15"},
        {"error", "error sending request"}}},
      {"no network in Dutch", json::value{{"status", "error"}, {"error", {{"kind", "net"}}}}, true, false,
       {{"status", "error"},
        {"text", "Controleren op updates lukte niet"},
        {"version", "2.1.15"},
        {"error", {{"kind", "net"}}}}},
      {"not an object", json::value("weird"), true, true,
       {{"status", "error"}, {"text", "Checking for updates failed"}, {"version", "2.1.15"}, {"error", null}}},
      {"status not a text", json::value{{"status", 3}, {"error", "x"}}, true, true,
       {{"status", "error"}, {"text", "Checking for updates failed"}, {"version", "2.1.15"}, {"error", "x"}}},
      {"another status", json::value{{"status", "later"}}, true, true,
       {{"status", "later"}, {"text", "Checking for updates failed"}, {"version", "2.1.15"}, {"error", null}}},
      {"updates off, no updater", std::nullopt, false, true,
       {{"status", "none"},
        {"text", "Updates are turned off in the app settings"},
        {"version", "2.1.15"},
        {"error", null}}},
      {"no updater", std::nullopt, true, true,
       {{"status", "error"},
        {"text", "Checking for updates failed"},
        {"version", "2.1.15"},
        {"error", "the updater is not part of this build"}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    kit::temp_home home;
    config::AppConfig c;
    c.check_updates = r.check_updates;
    ASSERT_TRUE(config::save_config(c));
    test::menu_shell shell;
    shell.open_main(true);
    if (r.english) shell.app().state<menu::MenuRuntime>().set({*r.english, true});
    if (r.answer) {
      shell.app().state<update::UpdateRuntime>().set_checker(
          [answer = *r.answer]() -> boost::asio::awaitable<json::value> { co_return answer; });
    }
    listen_to_update_check(shell);
    shell.backend().choose_menu_item("main", "check-updates");
    ASSERT_TRUE(shell.wait_main([](const auto& m) { return !m.events.empty(); }));
    const auto main = shell.main();
    ASSERT_EQ(main.events.size(), 1u);
    EXPECT_EQ(main.events[0]["event"], "tovane://update-check");
    EXPECT_EQ(main.events[0]["payload"], r.payload);
    EXPECT_EQ(main.events[0]["payload"].dump(), r.payload.dump());  // member order too
    EXPECT_FALSE(shell.app().state<update::UpdateRuntime>().pending().has_value());
  }
}

TEST(MenuCheckUpdates, AnUpdateHandsMainToTheSetupPageInUpdateMode) {
  kit::temp_home home;
  config::AppConfig c;
  c.update_snoozed_until = "1900000000";
  ASSERT_TRUE(config::save_config(c));
  test::menu_shell shell;
  shell.open_main(true);
  ASSERT_TRUE(shell.on_main([&] { return menu::set_menu_state(shell.app(), true, true).has_value(); }));
  ASSERT_TRUE(shell.main().menu.has_value());
  // A maximized, full-screen window leaves both states before it takes the wizard's form.
  ASSERT_TRUE(shell.on_main([&] {
    const auto main = shell.app().get_window("main");
    return main->toggle_maximize().has_value() && main->set_fullscreen(true).has_value();
  }));
  const json::value update{{"status", "update"}, {"version", "2.2.0"}, {"notes", nullptr}};
  shell.app().state<update::UpdateRuntime>().set_checker(
      [update]() -> boost::asio::awaitable<json::value> { co_return update; });
  listen_to_update_check(shell);
  shell.backend().choose_menu_item("main", "check-updates");
  ASSERT_TRUE(shell.wait_main([](const auto& m) { return m.url == framework::app_url("setup/index.html#update"); }));
  const auto main = shell.main();
  EXPECT_TRUE(main.events.empty());
  EXPECT_FALSE(main.menu.has_value());
  EXPECT_FALSE(main.decorations);
  EXPECT_FALSE(main.resizable);
  EXPECT_FALSE(main.maximizable);
  EXPECT_EQ(main.inner, (framework::size{1040, 720}));
  EXPECT_FALSE(main.min_inner.has_value());
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.focused);
  EXPECT_FALSE(main.maximized);
  EXPECT_FALSE(main.fullscreen);
  const auto from = std::find(main.actions.begin(), main.actions.end(), "fullscreen off");
  const std::vector<std::string> form(from, main.actions.end());
  const std::vector<std::string> expected_form = {
      "fullscreen off", "unmaximize",    "min_inner_size none", "inner_size 1040x720", "resizable off",
      "maximizable off", "decorations off", "menu removed",       "center",              "show",
      "focus"};
  ASSERT_GE(form.size(), expected_form.size());
  EXPECT_EQ(std::vector<std::string>(form.begin(), form.begin() + static_cast<long>(expected_form.size())), expected_form);
  EXPECT_EQ(shell.app().state<update::UpdateRuntime>().pending(), update);
  EXPECT_FALSE(config::load_config().update_snoozed_until.has_value());
  // A sync after the hand-over stores the state but brings no menu back.
  EXPECT_EQ(shell.call_from_main("desktop_menu_sync", {{"lang", "nl"}, {"admin", true}}).value, nullptr);
  EXPECT_FALSE(shell.main().menu.has_value());
}

TEST(MenuCheckUpdates, AFailedHandOverKeepsThePendingUpdateAndSendsNoEvent) {
  kit::temp_home home;
  test::menu_shell shell;
  shell.open("local", "http://127.0.0.1:1/");
  const json::value update{{"status", "update"}, {"version", "2.2.0"}, {"notes", "n"}};
  shell.app().state<update::UpdateRuntime>().set_checker(
      [update]() -> boost::asio::awaitable<json::value> { co_return update; });
  testing::internal::CaptureStderr();
  shell.backend().choose_menu_item("local", "check-updates");
  const bool stored = kit::wait_for(
      [&] { return shell.app().state<update::UpdateRuntime>().pending().has_value(); }, 10s);
  shell.on_main([] { return 0; });  // the hand-over runs on the main thread after the store
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(stored);
  EXPECT_NE(err.find("[tovane] open installer for update failed: main window missing\n"), std::string::npos) << err;
}

TEST(GlobalShortcut, APressBringsMainForwardAndStartsANewChat) {
  kit::temp_home home;
  std::mutex mutex;
  std::vector<std::string> trace;
  framework::headless::options o;
  o.trace = [&](const std::string& line) {
    std::lock_guard lock(mutex);
    trace.push_back(line);
  };
  const auto traced = [&] {
    std::lock_guard lock(mutex);
    return trace;
  };
  test::menu_shell shell(o);
  shell.open_main(true);
  shell.on_main([&] {
    lib::register_global_shortcut(shell.app(), "  alt+SPACE ");
    return shell.app().get_window("main")->minimize().has_value();
  });
  ASSERT_EQ(shell.backend().shortcuts().size(), 1u);
  EXPECT_EQ(to_string(shell.backend().shortcuts()[0]), "Ctrl+Alt+Space");

  const auto before = traced().size();
  shell.backend().press_shortcut(false);
  shell.on_main([] { return 0; });
  EXPECT_EQ(traced().size(), before) << "a release does nothing";

  shell.backend().press_shortcut(true);
  ASSERT_TRUE(kit::wait_for([&] { return traced().size() >= before + 4; }, 10s));
  const auto lines = traced();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
            (std::vector<std::string>{
                "main: show", "main: unminimize", "main: focus",
                "main: eval " + guarded("window.__setTweak({ view: 'chat', chatState: 'empty', chatId: null });")}))
      << "in this order";
  EXPECT_FALSE(shell.main().minimized);
}

TEST(GlobalShortcut, APressWithoutMainDoesNothingHarmful) {
  kit::temp_home home;
  test::menu_shell shell;
  shell.open("local", "http://127.0.0.1:1/");
  shell.on_main([&] {
    lib::register_global_shortcut(shell.app(), "Ctrl+Shift+K");
    return 0;
  });
  shell.backend().press_shortcut(true);
  shell.on_main([] { return 0; });
  const auto local = *shell.backend().record("local");
  EXPECT_TRUE(local.evaluated_scripts.empty());
  EXPECT_EQ(std::count(local.actions.begin(), local.actions.end(), "focus"), 0);
}

TEST(GlobalShortcut, ParseAndRegistrationFailuresAreLogLinesOnly) {
  struct row {
    std::string configured;
    bool refuse;
    std::string line;
  };
  const std::vector<row> rows = {
      {"Alt + Space", false, "[tovane] bad shortcut 'Alt + Space': "},
      {"Ctrl+Bogus", false, "[tovane] bad shortcut 'Ctrl+Bogus': "},
      {"Ctrl+F99999999999", false, "[tovane] bad shortcut 'Ctrl+F99999999999': "},
      {"Alt+Space", true, "[tovane] global shortcut 'Ctrl+Alt+Space' unavailable: held by another program\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.configured);
    kit::temp_home home;
    framework::headless::options o;
    if (r.refuse) o.refuse_shortcuts = "held by another program";
    test::menu_shell shell(o);
    testing::internal::CaptureStderr();
    shell.on_main([&] {
      lib::register_global_shortcut(shell.app(), r.configured);
      return 0;
    });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind(r.line, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_TRUE(shell.backend().shortcuts().empty());
  }
}

}  // namespace
}  // namespace tovane
