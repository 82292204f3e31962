/*
 * Checks the step that hands the main window over to the update wizard: the stored snooze is
 * cleared, and the window is shown, sized and navigated. The tests reach it both as a page's
 * command and as a direct call on the main thread, and read the effects from the config file and
 * the recorded windows. Each temporary home is created before the config and the shell that use
 * it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config_file.hpp"
#include "headless/menu_shell.hpp"
#include "home/temp_home.hpp"
#include "update/update_service.hpp"

namespace tovane {
namespace {

namespace fs = std::filesystem;
const std::string update_wizard = framework::app_url("setup/index.html#update");

TEST(OpenInstallerUpdate, AnySnoozeIsClearedAndWithoutOneConfigIsNotWritten) {
  // Clearing must not depend on what the snooze says, so the values include a large and a small
  // number, an empty text and one that is no number.
  for (const std::optional<std::string>& snooze :
       std::vector<std::optional<std::string>>{std::nullopt, "99999999999", "1", "", "soon"}) {
    SCOPED_TRACE(snooze.value_or("(none)"));
    kit::temp_home home;
    config::AppConfig c;
    c.update_snoozed_until = snooze;
    ASSERT_TRUE(config::save_config(c));
    const auto file = home.app_dir() / "config.json";
    // Text and write time are taken after the save and before the command, as the baseline for the
    // case without a snooze.
    const std::string before = kit::read_text(file);
    const auto written_at = fs::last_write_time(file);
    kit::menu_shell shell;
    shell.open_main(true);
    // The calling page is navigated away, so its call has no one left to answer; the effects show.
    (void)shell.backend().invoke("main", shell.main().url, "open_installer_update", {{"ignored", true}});
    // The call's own answer is discarded, so the navigation is the signal to go on. The config
    // check after it relies on the snooze being cleared before the window is navigated.
    ASSERT_TRUE(shell.wait_main([](const auto& m) { return m.url == update_wizard; }));
    EXPECT_FALSE(config::load_config().update_snoozed_until.has_value());
    if (!snooze) {
      EXPECT_EQ(kit::read_text(file), before);
      // A rewrite with identical content would pass the text comparison, so the write time is
      // compared too.
      EXPECT_EQ(fs::last_write_time(file), written_at) << "no snooze, no write";
    }
  }
}

TEST(OpenInstallerUpdate, FromLocalTheMainWindowIsReshapedShownAndNavigatedAgain) {
  kit::temp_home home;
  kit::menu_shell shell;
  shell.open_main(false);
  shell.open("local", "http://127.0.0.1:1/");
  // Hidden first, so that the visible state checked below can only come from the command.
  ASSERT_TRUE(shell.on_main([&] { return shell.app().get_window("main")->hide().has_value(); }));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // As the command does from a page in "local": on the main thread, with the application.
    const auto done = shell.on_main([&] { return update::open_installer_update(shell.app()); });
    ASSERT_TRUE(done) << done.error();
    const auto main = shell.main();
    EXPECT_TRUE(main.visible);
    EXPECT_TRUE(main.focused);
    EXPECT_EQ(main.url, update_wizard);
    EXPECT_EQ(main.inner, (framework::size{1040, 720}));
    // The recorded navigations add up over the rounds: one to the wizard after the first, two
    // after the second.
    EXPECT_EQ(std::count(main.navigations.begin(), main.navigations.end(), update_wizard), round + 1)
        << "a window that already shows the wizard is sent there again";
  }
  // The window the call is meant to come from keeps its address, frame and resizing; only "main"
  // is reshaped.
  const auto local = *shell.backend().record("local");
  EXPECT_EQ(local.url, "http://127.0.0.1:1/");
  EXPECT_TRUE(local.decorations);
  EXPECT_TRUE(local.resizable);
}

TEST(OpenInstallerUpdate, WithoutAMainWindowFailsButTheSnoozeIsClearedAllTheSame) {
  kit::temp_home home;
  config::AppConfig c;
  c.update_snoozed_until = "99999999999";
  ASSERT_TRUE(config::save_config(c));
  kit::menu_shell shell;
  shell.open("local", "http://127.0.0.1:1/");
  const auto done = shell.on_main([&] { return update::open_installer_update(shell.app()); });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "main window missing");
  // The failure must not leave the snooze in place, so clearing it cannot be made conditional on
  // finding the window.
  EXPECT_FALSE(config::load_config().update_snoozed_until.has_value());
}

}  // namespace
}  // namespace tovane
