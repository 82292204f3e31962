/*
 * Checks the two texts made from one configured shortcut: the one to register and the one to show.
 * Both functions receive the raw setting, so the display form has to trim and apply the default by
 * itself.
 */
#include "lib/shortcut.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(shortcut, registration_text_and_display_form) {
  struct row {
    std::string_view configured;
    std::string_view registered;
    std::string_view shown;
  };
  // Blank text and a lone Alt+Space in any letter case become Ctrl+Alt+Space. Outer white space is
  // trimmed, Unicode spaces included, but inner spaces stay, so "Alt + Space" is kept. For
  // display, CmdOrCtrl becomes Ctrl and Super becomes Win wherever they occur, only in that exact
  // case.
  const std::vector<row> rows = {
      {"", "Ctrl+Alt+Space", "Ctrl+Alt+Space"},
      {"   \t\n", "Ctrl+Alt+Space", "Ctrl+Alt+Space"},
      {"\u3000\u00A0", "Ctrl+Alt+Space", "Ctrl+Alt+Space"},
      {"Alt+Space", "Ctrl+Alt+Space", "Ctrl+Alt+Space"},
      {"ALT+space", "Ctrl+Alt+Space", "Ctrl+Alt+Space"},
      {"alt+SPACE", "Ctrl+Alt+Space", "Ctrl+Alt+Space"},
      {"  Alt+Space  ", "Ctrl+Alt+Space", "Ctrl+Alt+Space"},
      {"\u2003Alt+Space\u2028", "Ctrl+Alt+Space", "Ctrl+Alt+Space"},
      {"Alt + Space", "Alt + Space", "Alt + Space"},
      {"Alt+Space+K", "Alt+Space+K", "Alt+Space+K"},
      {"Ctrl+Alt+Space", "Ctrl+Alt+Space", "Ctrl+Alt+Space"},
      {"CmdOrCtrl+Shift+K", "CmdOrCtrl+Shift+K", "Ctrl+Shift+K"},
      {" CmdOrCtrl+Shift+K ", "CmdOrCtrl+Shift+K", "Ctrl+Shift+K"},
      {"Super+Space", "Super+Space", "Win+Space"},
      {"CmdOrCtrl+Super+N", "CmdOrCtrl+Super+N", "Ctrl+Win+N"},
      {"cmdorctrl+K", "cmdorctrl+K", "cmdorctrl+K"},
      {"super+K", "super+K", "super+K"},
      {"Meta+K", "Meta+K", "Meta+K"},
      {"CmdOrCtrlCmdOrCtrl", "CmdOrCtrlCmdOrCtrl", "CtrlCtrl"},
      {"Ålt+Space", "Ålt+Space", "Ålt+Space"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.configured));
    EXPECT_EQ(tovane::lib::normalize_shortcut(r.configured), r.registered);
    EXPECT_EQ(tovane::lib::shortcut_display_form(r.configured), r.shown);
  }
}

}  // namespace
