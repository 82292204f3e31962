/*
 * Pins the whole menu in both languages by turning the built tree into text and comparing it with
 * a literal. The literals fix order, ids, labels, shortcuts and greyed-out items at once, so a
 * change to the menu has to be made in both. Further tests compare the trees with and without
 * administrator rights item by item, and check the label lookup and the data for the about window.
 */
#include "menu/menu_tree.hpp"

#include <gtest/gtest.h>

#include <string>

#include "menu/menu_text.hpp"

namespace {

using tovane::framework::menu_bar;
using tovane::framework::menu_item;

// One line per entry: submenus by label, items as id, label, accelerator and a "(off)" mark.
std::string describe(const menu_bar& bar) {
  // The marks " !" and " !children" stand for states the menu should not have. No expected text
  // contains them, so such a state makes the comparison fail.
  std::string out;
  for (const auto& sub : bar) {
    // A top-level submenu is expected to have no id and to be enabled.
    out += "[" + sub.text + "]" + (sub.id.empty() && sub.enabled ? "" : " !") + "\n";
    for (const auto& it : sub.children) {
      if (it.separator) {
        out += "  ---\n";
        // A separator prints as dashes alone, so other fields set on it do not show here.
        continue;
      }
      // A full line reads, for example: search "Search" CmdOrCtrl+K, indented by two spaces.
      out += "  " + it.id + " \"" + it.text + "\"";
      if (!it.accelerator.empty()) out += " " + it.accelerator;
      if (!it.enabled) out += " (off)";
      // Deeper levels are flagged, not printed, so a matching text also shows that the bar is just
      // two levels deep.
      if (!it.children.empty()) out += " !children";
      out += "\n";
    }
  }
  return out;
}

// The first argument of build_menu_tree selects English, the second administrator rights.
TEST(menu_tree, dutch_with_admin_items) {
  EXPECT_EQ(describe(tovane::menu::build_menu_tree(false, true)),
            "[Bestand]\n"
            "  new-chat \"Nieuwe chat\" CmdOrCtrl+N\n"
            "  search \"Zoeken\" CmdOrCtrl+K\n"
            "  ---\n"
            "  settings \"Instellingen\u2026\" CmdOrCtrl+,\n"
            "  ---\n"
            "  predefined:close \"Venster sluiten\"\n"
            "  exit \"Afsluiten\"\n"
            "[Bewerken]\n"
            "  predefined:undo \"Ongedaan maken\"\n"
            "  predefined:redo \"Opnieuw\"\n"
            "  ---\n"
            "  predefined:cut \"Knippen\"\n"
            "  predefined:copy \"Kopi\u00EBren\"\n"
            "  predefined:paste \"Plakken\"\n"
            "  predefined:select-all \"Alles selecteren\"\n"
            "[Weergave]\n"
            "  go-home \"Overzicht\" CmdOrCtrl+1\n"
            "  go-chats \"Chats\" CmdOrCtrl+2\n"
            "  go-projects \"Projecten\" CmdOrCtrl+3\n"
            "  go-team \"Team\" CmdOrCtrl+4\n"
            "  go-conn \"Koppelingen\" CmdOrCtrl+5\n"
            "  ---\n"
            "  go-models \"Modellen\"\n"
            "  go-board \"Netwerkbord\"\n"
            "  go-server \"Tovane Server\"\n"
            "  ---\n"
            "  toggle-theme \"Licht of donker thema\"\n"
            "  toggle-nav \"Zijbalk in- of uitklappen\"\n"
            "  reconnect \"Opnieuw verbinden\"\n"
            "[Venster]\n"
            "  predefined:minimize \"Minimaliseer\"\n"
            "  predefined:maximize \"Maximaliseren\"\n"
            "[Help]\n"
            "  help-open \"Vraag hulp\"\n"
            "  docs \"Documentatie\"\n"
            "  ---\n"
            "  check-updates \"Controleren op updates\u2026\"\n"
            "  predefined:about \"Over Tovane\"\n");
}

// Ids, shortcuts and order are the same as in the Dutch text. Without administrator rights the
// three items stay in their places and are marked (off), so the menu keeps its shape.
TEST(menu_tree, english_without_admin_items) {
  EXPECT_EQ(describe(tovane::menu::build_menu_tree(true, false)),
            "[File]\n"
            "  new-chat \"New Chat\" CmdOrCtrl+N\n"
            "  search \"Search\" CmdOrCtrl+K\n"
            "  ---\n"
            "  settings \"Settings\u2026\" CmdOrCtrl+,\n"
            "  ---\n"
            "  predefined:close \"Close Window\"\n"
            "  exit \"Exit\"\n"
            "[Edit]\n"
            "  predefined:undo \"Undo\"\n"
            "  predefined:redo \"Redo\"\n"
            "  ---\n"
            "  predefined:cut \"Cut\"\n"
            "  predefined:copy \"Copy\"\n"
            "  predefined:paste \"Paste\"\n"
            "  predefined:select-all \"Select All\"\n"
            "[View]\n"
            "  go-home \"Overview\" CmdOrCtrl+1\n"
            "  go-chats \"Chats\" CmdOrCtrl+2\n"
            "  go-projects \"Projects\" CmdOrCtrl+3\n"
            "  go-team \"Team\" CmdOrCtrl+4\n"
            "  go-conn \"Connections\" CmdOrCtrl+5\n"
            "  ---\n"
            "  go-models \"Models\" (off)\n"
            "  go-board \"Network Board\" (off)\n"
            "  go-server \"Tovane Server\" (off)\n"
            "  ---\n"
            "  toggle-theme \"Light or Dark Theme\"\n"
            "  toggle-nav \"Show or Hide Sidebar\"\n"
            "  reconnect \"Reconnect\"\n"
            "[Window]\n"
            "  predefined:minimize \"Minimize\"\n"
            "  predefined:maximize \"Maximize\"\n"
            "[Help]\n"
            "  help-open \"Get Help\"\n"
            "  docs \"Documentation\"\n"
            "  ---\n"
            "  check-updates \"Check for Updates\u2026\"\n"
            "  predefined:about \"About Tovane\"\n");
}

// The admin flag greys out exactly the three administrator items; the language changes only labels.
TEST(menu_tree, admin_flag_touches_only_the_three_administrator_items) {
  for (bool english : {false, true}) {
    const auto with = tovane::menu::build_menu_tree(english, true);
    const auto without = tovane::menu::build_menu_tree(english, false);
    // Both sizes are asserted before indexing, since the two trees are walked with the same
    // indexes. They also show that the flag adds and removes nothing.
    ASSERT_EQ(with.size(), without.size());
    for (std::size_t s = 0; s < with.size(); ++s) {
      ASSERT_EQ(with[s].children.size(), without[s].children.size());
      for (std::size_t i = 0; i < with[s].children.size(); ++i) {
        const auto& a = with[s].children[i];
        const auto& b = without[s].children[i];
        SCOPED_TRACE(a.id);
        // Separators are not skipped here, so they too must be enabled in both trees.
        EXPECT_TRUE(a.enabled);
        const bool admin_item = a.id == "go-models" || a.id == "go-board" || a.id == "go-server";
        // For go-board the right side is false and the item must be off; for search it is true and
        // the item must stay on.
        EXPECT_EQ(b.enabled, !admin_item);
        EXPECT_EQ(a.text, b.text);
      }
    }
  }
}

// The lookup goes by key and answers an empty string for a key it does not know. "File" is a label
// on the screen and not a key, so it gives "" as well.
TEST(menu_text, notices_unknown_keys_and_the_ellipsis) {
  using tovane::menu::menu_text;
  EXPECT_EQ(menu_text(false, "update-failed"), "Controleren op updates lukte niet");
  EXPECT_EQ(menu_text(true, "up-to-date"), "You have the latest version");
  EXPECT_EQ(menu_text(false, "updates-off"), "Updates staan uit in de instellingen van de app");
  EXPECT_EQ(menu_text(true, "updates-off"), "Updates are turned off in the app settings");
  EXPECT_EQ(menu_text(true, "no-such-key"), "");
  EXPECT_EQ(menu_text(true, "File"), "");
  // These three bytes are U+2026 in UTF-8, a single ellipsis character; the next check makes sure
  // three full stops are not used instead.
  EXPECT_EQ(menu_text(true, "settings"), "Settings\xE2\x80\xA6");
  EXPECT_EQ(menu_text(true, "settings").find("..."), std::string_view::npos);
}

// The version is written out here, so raising the product's version means changing this line too.
// The credits are searched for one word, which leaves the rest of their text free to change.
TEST(menu_tree, about_data_names_product_version_and_maker) {
  const auto about = tovane::menu::menu_about_data();
  EXPECT_EQ(about.name, "Tovane");
  EXPECT_EQ(about.version, "2.1.15");
  EXPECT_NE(about.credits.find("Kestrane"), std::string_view::npos);
}

}  // namespace
