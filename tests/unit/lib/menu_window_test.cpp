/*
 * Checks how the language and the administrator flag become the menu bar of the main window. The
 * state comes in through the desktop_menu_sync command or menu::set_menu_state and is kept in
 * menu::MenuRuntime, from which menu::refresh_menu can build the menu later. The window must be
 * open and decorated to show it; without that the state is still stored. Results are read as a
 * short summary such as "Bestand/off", and counting "menu set" actions tells a rebuild from a call
 * that changed nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "headless/menu_shell.hpp"
#include "home/temp_home.hpp"
#include "menu/menu_refresh.hpp"
#include "menu/menu_tree.hpp"

namespace tovane {
namespace {

using framework::menu_bar;

// The item with this id anywhere in the menu, or null.
const framework::menu_item* find_item(const std::vector<framework::menu_item>& items, std::string_view id) {
  // The search goes depth first and compares an item before its children, so with duplicate ids
  // the first in menu order wins. The result points into the given list and is valid only while
  // that list lives unchanged.
  for (const auto& it : items) {
    if (it.id == id) return &it;
    if (const auto* found = find_item(it.children, id)) return found;
  }
  return nullptr;
}

// "File/on": the first submenu's label and whether the administrator items are enabled.
std::string summary(const std::optional<menu_bar>& menu) {
  if (!menu) return "none";
  const auto* models = find_item(*menu, "go-models");
  const auto* board = find_item(*menu, "go-board");
  const auto* server = find_item(*menu, "go-server");
  // Returning here keeps the null pointers from being read below, and a lost item shows up as its
  // own word in the failed comparison.
  if (!models || !board || !server) return "incomplete";
  const bool on = models->enabled && board->enabled && server->enabled;
  const bool off = !models->enabled && !board->enabled && !server->enabled;
  // "mixed" appears when only some of the three items are enabled, so a partly applied flag
  // matches neither expected text.
  return menu->front().text + "/" + (on ? "on" : off ? "off" : "mixed");
}

std::size_t menu_sets(const framework::headless::window_record& r) {
  return static_cast<std::size_t>(std::count(r.actions.begin(), r.actions.end(), "menu set"));
}

TEST(DesktopMenuSync, RebuildsTheWholeMenuOnlyWhenLanguageOrAdminChanges) {
  kit::temp_home home;
  kit::menu_shell shell;
  shell.open_main(true);
  // Starts from a known state, English with the administrator items on, so that the first row is a
  // real change and its rebuild can be counted.
  ASSERT_TRUE(shell.on_main([&] { return menu::set_menu_state(shell.app(), true, true).has_value(); }));
  ASSERT_EQ(summary(shell.main().menu), "File/on");

  struct row {
    std::string lang;
    bool admin;
    std::string menu;
    bool rebuilt;
  };
  // clang-format off
  const std::vector<row> rows = {
      {"nl", false, "Bestand/off", true},
      {"nl", false, "Bestand/off", false},    // the same state again builds nothing
      {"  NL_be.UTF-8", false, "Bestand/off", false},
      {"nl", true, "Bestand/on", true},
      {"de", true, "File/on", true},          // only a tag beginning with nl is Dutch
      {"nederlands", true, "File/on", false},
      {"n", true, "File/on", false},
      {"", false, "File/off", true},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE("lang '" + r.lang + "' admin " + std::to_string(r.admin));
    // The action list keeps growing over the rows, so only the difference from this count belongs
    // to the current call.
    const auto before = menu_sets(shell.main());
    const auto answer = shell.call_from_main("desktop_menu_sync", {{"lang", r.lang}, {"admin", r.admin}});
    EXPECT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, nullptr);
    EXPECT_EQ(summary(shell.main().menu), r.menu);
    EXPECT_EQ(menu_sets(shell.main()) - before, r.rebuilt ? 1u : 0u);
  }
  // Only "main" carries the menu.
  shell.open("local", "http://127.0.0.1:1/");
  // This state differs from the last row's English and "off" in both parts, so a menu is really
  // built while "local" is open.
  EXPECT_EQ(shell.call_from_main("desktop_menu_sync", {{"lang", "nl"}, {"admin", true}}).value, nullptr);
  EXPECT_FALSE(shell.backend().record("local")->menu.has_value());
}

TEST(DesktopMenuSync, OnTheSetupWindowStoresTheStateAndShowsNoMenu) {
  kit::temp_home home;
  kit::menu_shell shell;
  shell.open_main(false);
  EXPECT_EQ(shell.call_from_main("desktop_menu_sync", {{"lang", "nl"}, {"admin", false}}).value, nullptr);
  EXPECT_EQ(summary(shell.main().menu), "none");
  // Dutch is stored as english being false, even though the undecorated window showed no menu for
  // it.
  const auto stored = shell.app().state<menu::MenuRuntime>().get();
  EXPECT_EQ(stored.english, false);
  EXPECT_FALSE(stored.admin);
  // The stored state is what the menu shows once the window is decorated again.
  ASSERT_TRUE(shell.on_main([&] {
    (void)shell.app().get_window("main")->set_decorations(true);
    // No language or flag is passed here, so the Dutch menu below can come only from the stored
    // state.
    return menu::refresh_menu(shell.app()).has_value();
  }));
  EXPECT_EQ(summary(shell.main().menu), "Bestand/off");
}

TEST(RefreshMenu, WithoutAStoredLanguageFollowsLangWithAdminItemsOn) {
  struct row {
    std::optional<std::string> lang;
    std::string menu;
  };
  const std::vector<row> rows = {{std::nullopt, "File/on"}, {"nl_NL.UTF-8", "Bestand/on"}, {"en_US.UTF-8", "File/on"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.lang.value_or("unset"));
    kit::temp_home home;
    // No state is synced in this test, which leaves LANG to decide the language, with English when
    // it is unset. It is set before the shell is built so that the whole run sees the same value.
    home.set_env("LANG", r.lang);
    kit::menu_shell shell;
    shell.open_main(true);
    ASSERT_TRUE(shell.on_main([&] { return menu::refresh_menu(shell.app()).has_value(); }));
    EXPECT_EQ(summary(shell.main().menu), r.menu);
  }
}

TEST(RefreshMenu, WithoutMainSucceedsAndSetMenuStateStillStores) {
  kit::temp_home home;
  kit::menu_shell shell;
  // No window was opened, yet the call must succeed, and the state must be there for a window that
  // comes later.
  EXPECT_TRUE(shell.on_main([&] { return menu::set_menu_state(shell.app(), false, false).has_value(); }));
  EXPECT_EQ(shell.app().state<menu::MenuRuntime>().get().english, false);
}

TEST(MenuTree, TheAboutItemCarriesNameVersionAndCredits) {
  // The tree is kept in a variable because the pointer found next refers to an item inside it.
  const auto bar = menu::build_menu_tree(true, true);
  const auto* about = find_item(bar, "predefined:about");
  ASSERT_NE(about, nullptr);
  ASSERT_TRUE(about->about.has_value());
  EXPECT_EQ(about->about->name, "Tovane");
  // The version is written out as text, so it has to be changed here when the application's
  // version changes.
  EXPECT_EQ(about->about->version, "2.1.15");
  EXPECT_FALSE(about->about->credits.empty());
  EXPECT_EQ(about->text, "About Tovane");
}

}  // namespace
}  // namespace tovane
