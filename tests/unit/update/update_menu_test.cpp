/*
 * Chooses the check-updates menu item in a headless shell and checks what the user gets to see.
 * When there is nothing to install, or the check fails, the page in main receives one event with a
 * text in the menu language. When there is an update, it is stored as pending and the main window
 * itself is turned into the setup page, with no event. The manifest route and the config are set
 * up before the menu item is chosen, since the check depends on both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/wait_for.hpp"
#include "config/config_file.hpp"
#include "home/temp_home.hpp"
#include "menu/menu_refresh.hpp"
#include "update/update_runtime.hpp"
#include "update_shell.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;

// A temp home trusting the update host, and a menu shell whose updater asks that host.
struct menu_update_fixture {
  kit::temp_home home;
  // Built from a folder of the temp home, so it must stay declared after home.
  kit::update_host host{home.path("host")};
  menu_update_fixture() { home.set_env("SSL_CERT_FILE", host.ca_file().string()); }

  // The shell asks this fixture's host, so it must not outlive the fixture; the tests declare it
  // later, which destroys it first.
  std::unique_ptr<kit::menu_shell> shell() {
    return std::make_unique<kit::menu_shell>(framework::headless::options{}, [this](framework::app_context& c) {
      // The version that announced ones are measured against: 2.1.15 means up to date, 2.2.0 means
      // an update.
      c.version = "2.1.15";
      // The public half of the key the host signs with, next to the one endpoint to ask.
      c.updater = {{host.url("/desktop/latest.json")}, host.key().public_base64()};
    });
  }
  void announce(const std::string& version, json::value notes = nullptr) {
    host.serve_json("/desktop/latest.json",
                    kit::update_host::manifest(version, host.url("/p.exe"), host.sign("MZ"), false, std::move(notes)));
  }
};

// The page in "main" listens to the update-check event as the engine's pages do.
void listen_to_update_check(kit::menu_shell& shell) {
  // Waits for the subscription to be confirmed before the caller chooses the menu item, so the
  // outcome cannot come too early to be heard.
  const auto answer = shell.call_from_main("plugin:event|listen", {{"event", "tovane://update-check"}});
  ASSERT_TRUE(answer.ok) << answer.value;
}

// Each row pairs a server answer, a setting and a menu language with the full payload the page
// should get.
TEST(MenuCheckUpdates, TellsThePagesTheOutcomeInTheMenuLanguage) {
  struct row {
    std::string name;
    std::function<void(menu_update_fixture&)> serve;
    bool check_updates;
    std::optional<bool> english;  // unset: the menu state was never stored
    json::value payload;
  };
  const json::value null;
  const auto same = [](menu_update_fixture& f) { f.announce("2.1.15"); };
  const auto newer = [](menu_update_fixture& f) { f.announce("2.2.0"); };
  const auto missing = [](menu_update_fixture& f) {
    f.host.server().route("GET", "/desktop/latest.json", kit::scripted_reply::text(404, ""));
  };
  // This detail stays in English in the Dutch row too; only the text member follows the menu
  // language.
  const std::string not_fetched = "Could not fetch a valid release JSON from the remote";
  // clang-format off
  const std::vector<row> rows = {
      {"up to date", same, true, true,
       {{"status", "none"}, {"text", "You have the latest version"}, {"version", "2.1.15"}, {"error", null}}},
      {"up to date in Dutch", same, true, false,
       {{"status", "none"}, {"text", "Je hebt de nieuwste versie"}, {"version", "2.1.15"}, {"error", null}}},
      {"updates off", newer, false, std::nullopt,
       {{"status", "none"},
        {"text", "Updates are turned off in the app settings"},
        {"version", "2.1.15"},
        {"error", null}}},
      {"updates off in Dutch", newer, false, false,
       {{"status", "none"},
        {"text", "Updates staan uit in de instellingen van de app"},
        {"version", "2.1.15"},
        {"error", null}}},
      {"no manifest", missing, true, true,
       {{"status", "error"}, {"text", "Checking for updates failed"}, {"version", "2.1.15"}, {"error", not_fetched}}},
      {"no manifest in Dutch", missing, true, false,
       {{"status", "error"}, {"text", "Controleren op updates lukte niet"}, {"version", "2.1.15"}, {"error", not_fetched}}},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row gets its own home, host and shell, so no config or menu state carries over to the
    // next.
    menu_update_fixture f;
    r.serve(f);
    config::AppConfig c;
    c.check_updates = r.check_updates;
    ASSERT_TRUE(config::save_config(c));
    auto shell = f.shell();
    shell->open_main(true);
    // The row without a stored state expects the English text, so English is the default.
    if (r.english) shell->app().state<menu::MenuRuntime>().set({*r.english, true});
    listen_to_update_check(*shell);
    shell->backend().choose_menu_item("main", "check-updates");
    ASSERT_TRUE(shell->wait_main([](const auto& m) { return !m.events.empty(); }));
    const auto main = shell->main();
    // The wait above ends at the first event; this checks that the snapshot holds no second one.
    ASSERT_EQ(main.events.size(), 1u);
    EXPECT_EQ(main.events[0]["event"], "tovane://update-check");
    EXPECT_EQ(main.events[0]["payload"], r.payload);
    EXPECT_EQ(main.events[0]["payload"].dump(), r.payload.dump());  // member order too
    EXPECT_FALSE(shell->app().state<update::UpdateRuntime>().pending().has_value());
  }
}

// The menu check is an explicit request, so it goes ahead despite a snooze and removes it. The
// window is first given a menu and a maximized full-screen state, so that the hand-over has
// something to undo.
TEST(MenuCheckUpdates, AnUpdateHandsMainToTheSetupPageInUpdateMode) {
  menu_update_fixture f;
  f.announce("2.2.0");
  config::AppConfig c;
  // A moment in 2030, read back as absent at the end of the test.
  c.update_snoozed_until = "1900000000";
  ASSERT_TRUE(config::save_config(c));
  auto shell_owner = f.shell();
  auto& shell = *shell_owner;
  shell.open_main(true);
  ASSERT_TRUE(shell.on_main([&] { return menu::set_menu_state(shell.app(), true, true).has_value(); }));
  // Without this the later check for a missing menu would also pass if there had never been one.
  ASSERT_TRUE(shell.main().menu.has_value());
  // A maximized, full-screen window leaves both states before it takes the wizard's form.
  ASSERT_TRUE(shell.on_main([&] {
    const auto main = shell.app().get_window("main");
    return main->toggle_maximize().has_value() && main->set_fullscreen(true).has_value();
  }));
  listen_to_update_check(shell);
  shell.backend().choose_menu_item("main", "check-updates");
  ASSERT_TRUE(shell.wait_main([](const auto& m) { return m.url == framework::app_url("setup/index.html#update"); }));
  const auto main = shell.main();
  // The page listened, so an empty list means that the hand-over took the place of the event.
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
  // Cuts off the actions from opening and enlarging the window. If the entry is missing, the rest
  // is empty and the size assertion below stops the test before the iterators run past the end.
  const auto from = std::find(main.actions.begin(), main.actions.end(), "fullscreen off");
  const std::vector<std::string> form(from, main.actions.end());
  // clang-format off
  const std::vector<std::string> expected_form = {
      "fullscreen off", "unmaximize",    "min_inner_size none", "inner_size 1040x720", "resizable off",
      "maximizable off", "decorations off", "menu removed",       "center",              "show",
      "focus"};
  // clang-format on
  ASSERT_GE(form.size(), expected_form.size());
  // Only the first eleven actions are compared, in order; others may follow them.
  EXPECT_EQ(std::vector<std::string>(form.begin(), form.begin() + static_cast<long>(expected_form.size())),
            expected_form);
  const json::value update{{"notes", nullptr}, {"status", "update"}, {"version", "2.2.0"}};
  EXPECT_EQ(shell.app().state<update::UpdateRuntime>().pending(), update);
  EXPECT_FALSE(config::load_config().update_snoozed_until.has_value());
  // A sync after the hand-over stores the state but brings no menu back.
  EXPECT_EQ(shell.call_from_main("desktop_menu_sync", {{"lang", "nl"}, {"admin", true}}).value, nullptr);
  EXPECT_FALSE(shell.main().menu.has_value());
}

// Only a window named local exists, so the check succeeds and stores the update, but the hand-over
// finds no main window to change.
TEST(MenuCheckUpdates, AFailedHandOverKeepsThePendingUpdateAndSendsNoEvent) {
  menu_update_fixture f;
  f.announce("2.2.0", "n");
  auto shell = f.shell();
  shell->open("local", "http://127.0.0.1:1/");
  // Capture starts before the choice, because both expected log lines are written while the check
  // runs.
  testing::internal::CaptureStderr();
  shell->backend().choose_menu_item("local", "check-updates");
  const bool stored =
      kit::wait_for([&] { return shell->app().state<update::UpdateRuntime>().pending().has_value(); }, 30s);
  shell->on_main([] { return 0; });  // the hand-over runs on the main thread after the store
  // The shell is torn down while stderr is still captured, so what it logs up to its end is in the
  // text.
  shell.reset();
  const std::string err = testing::internal::GetCapturedStderr();
  // Checked only after the capture has ended, so that a failure is reported on the real stderr.
  EXPECT_TRUE(stored);
  EXPECT_NE(err.find("[tovane] update available: 2.2.0\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[tovane] open installer for update failed: main window missing\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace tovane
