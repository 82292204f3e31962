/*
 * Checks the step that ends the setup wizard, in which lib::mark_setup_complete saves the
 * completion time and the version, clears keep_alive, and turns the main window into the boot
 * window. The failure cases fix the order: a failed save leaves the flag and the window untouched,
 * while a missing window is reported only after the save and the flag are done. The tests call the
 * function directly on the main thread or through the command table. The conversion of a time to
 * text is checked separately.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "config/config_file.hpp"
#include "headless/menu_shell.hpp"
#include "home/temp_home.hpp"
#include "lib/setup_completion.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;

TEST(SetupCompletion, TurnsTheSetupWindowIntoTheBootWindow) {
  kit::temp_home home;
  // "legacy" has to be replaced by a number and the shortcut has to survive, which shows that the
  // save changes the existing record and does not write a new one.
  kit::write_text(home.app_dir() / "config.json", R"({"setup_completed": "legacy", "shortcut": "Ctrl+K"})");
  kit::menu_shell shell;
  shell.open_main(false);
  shell.app().state<lib::InstallerRuntime>().keep_alive = true;
  // The Dutch state is stored while the setup window cannot show a menu; it is used again when the
  // window gets its decorations.
  ASSERT_EQ(shell.call_from_main("desktop_menu_sync", {{"lang", "nl"}, {"admin", false}}).value, nullptr);
  ASSERT_FALSE(shell.main().menu.has_value());

  // Called as the command table calls it: the page that asked is replaced, so it never reads the answer.
  const auto before = std::chrono::system_clock::now();
  const auto answer = shell.on_main([&] { return lib::mark_setup_complete(shell.app()); });
  const auto after = std::chrono::system_clock::now();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer.value(), nullptr);

  const auto saved = config::load_config();
  ASSERT_TRUE(saved.setup_completed.has_value());
  const long long seconds = std::stoll(*saved.setup_completed);
  // std::stoll accepts leading blanks and ignores trailing text, so the number is turned back and
  // compared: "1700000000.5" would parse but fail here.
  EXPECT_EQ(std::to_string(seconds), *saved.setup_completed);
  // Both bounds are cut to whole seconds just like the saved value, so the check also holds when
  // everything happens within one second.
  EXPECT_GE(seconds, std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
  EXPECT_LE(seconds, std::chrono::duration_cast<std::chrono::seconds>(after.time_since_epoch()).count());
  EXPECT_EQ(saved.last_run_version, "2.1.15");
  EXPECT_EQ(saved.shortcut, "Ctrl+K") << "the rest of the record stays";
  EXPECT_FALSE(shell.app().state<lib::InstallerRuntime>().keep_alive);

  const auto main = shell.main();
  EXPECT_TRUE(main.decorations);
  EXPECT_TRUE(main.resizable);
  EXPECT_TRUE(main.maximizable);
  EXPECT_EQ(main.inner, (framework::size{1280, 820}));
  EXPECT_EQ(main.min_inner, (framework::size{940, 600}));
  EXPECT_EQ(main.url, framework::app_url("index.html"));
  ASSERT_TRUE(main.menu.has_value());
  EXPECT_EQ(main.menu->front().text, "Bestand") << "the state stored while the wizard ran";
  // The requests in the order the window receives them.
  std::vector<std::string> tail(main.actions.end() - 7, main.actions.end());
  // "decorations on" has to come before "menu set", because an undecorated window is given no
  // menu.
  EXPECT_EQ(tail, (std::vector<std::string>{"resizable on", "maximizable on", "min_inner_size 940x600",
                                            "inner_size 1280x820", "decorations on", "menu set", "center"}));

  // A second call, from the page through the command table, does it all again.
  (void)shell.backend().invoke("main", shell.main().url, "mark_setup_complete", json::value::object());
  EXPECT_TRUE(shell.wait_main([](const auto& m) {
    // One navigation to the boot page comes from the direct call above and the second from this
    // one; the window itself was opened on the setup page.
    return std::count(m.navigations.begin(), m.navigations.end(), framework::app_url("index.html")) == 2;
  }));
}

TEST(SetupCompletion, AFailedSaveChangesNothingElse) {
  kit::temp_home home;
  // A file where the configuration folder belongs: the save cannot write.
  kit::write_text(home.app_dir(), "not a folder");
  kit::menu_shell shell;
  shell.open_main(false);
  shell.app().state<lib::InstallerRuntime>().keep_alive = true;
  // A copy taken before the call, so the comparison below catches a single window request made
  // despite the failed save.
  const auto actions_before = shell.main().actions;
  const auto answer = shell.call_from_main("mark_setup_complete");
  ASSERT_FALSE(answer.ok);
  // The answer is the config writer's own text for this folder.
  const auto expected = config::update_config([](config::AppConfig&) {});
  ASSERT_FALSE(expected);
  EXPECT_EQ(answer.value, expected.error());
  // The wizard is still unfinished after a failed save, so the flag must stay set.
  EXPECT_TRUE(shell.app().state<lib::InstallerRuntime>().keep_alive);
  EXPECT_EQ(shell.main().actions, actions_before);
  EXPECT_EQ(shell.main().inner, (framework::size{1040, 720}));
}

TEST(SetupCompletion, WithoutMainSavesClearsTheFlagAndFails) {
  kit::temp_home home;
  kit::menu_shell shell;
  shell.open_main(false);
  shell.open("local", "http://127.0.0.1:1/");  // keeps the application running without "main"
  shell.app().state<lib::InstallerRuntime>().keep_alive = true;
  shell.on_main([&] {
    shell.app().get_window("main")->destroy();
    return 0;
  });
  // Called directly on the main thread, since there is no longer a "main" page that could send the
  // command.
  const auto answer = shell.on_main([&] { return lib::mark_setup_complete(shell.app()); });
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "main window missing");
  // The call failed, but the save had already been done and is not rolled back.
  EXPECT_EQ(config::load_config().last_run_version, "2.1.15");
  EXPECT_FALSE(shell.app().state<lib::InstallerRuntime>().keep_alive);
}

TEST(SetupCompletion, WritesWholeUnixSecondsAndZeroBefore1970) {
  using std::chrono::system_clock;
  struct row {
    system_clock::duration since_epoch;
    std::string text;
  };
  // Fractions are dropped, so 1700000000.999 s gives "1700000000", and negative times stop at
  // zero, so a day before 1970 gives "0" and not "-86400". The casts are there because the tick of
  // system_clock differs between standard libraries.
  const std::vector<row> rows = {
      {-std::chrono::duration_cast<system_clock::duration>(86400s), "0"},
      {-std::chrono::duration_cast<system_clock::duration>(500ms), "0"},
      {system_clock::duration::zero(), "0"},
      {std::chrono::duration_cast<system_clock::duration>(1s), "1"},
      {std::chrono::duration_cast<system_clock::duration>(1700000000s + 999ms), "1700000000"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(lib::unix_seconds_text(system_clock::time_point(r.since_epoch)), r.text) << r.text;
  }
}

}  // namespace
}  // namespace tovane
