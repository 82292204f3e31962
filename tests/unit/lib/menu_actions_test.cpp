/*
 * Chooses menu items and presses the global shortcut in a headless shell, then checks what reaches
 * the windows. Effects are read back from the backend: the scripts a window evaluated, its address
 * and actions, the opened addresses and the registered shortcuts. Expected effects are waited for,
 * since they can arrive after the call that caused them has returned. Where nothing should happen,
 * an empty job is first sent through the main thread, so that work queued ahead of it has had its
 * turn before the record is read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "common/wait_for.hpp"
#include "config/config_file.hpp"
#include "headless/menu_shell.hpp"
#include "home/temp_home.hpp"
#include "lib/shortcut_actions.hpp"
#include "menu/menu_refresh.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;

// Spells the wrapper out by hand instead of calling lib::guarded_script, so a change to the real
// wrapper shows up as a failed comparison. The enclosing function is what makes the early return
// legal: on a page without __setTweak it ends the script before the action is reached.
std::string guarded(const std::string& script) {
  return "(function(){ if (typeof window.__setTweak !== 'function') return; " + script + " })();";
}

TEST(MenuActions, OwnItemsRunTheirGuardedScriptInMain) {
  kit::temp_home home;
  kit::menu_shell shell;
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
    // The same shell serves every row, so each one counts from the scripts already evaluated; one
    // more than before means the last entry belongs to this row.
    const auto before = shell.main().evaluated_scripts.size();
    // Chosen in the other window too: the script still goes to "main".
    shell.backend().choose_menu_item("local", r.id);
    ASSERT_TRUE(shell.wait_main([&](const auto& m) { return m.evaluated_scripts.size() == before + 1; }));
    EXPECT_EQ(shell.main().evaluated_scripts.back(), guarded(r.script));
  }
  // Ids without a script, in any case variant, run nothing.
  const auto before = shell.main().evaluated_scripts.size();
  // Ids are matched exactly: other letter case, a trailing blank, an empty id, and items that
  // exist but have no script must all leave the count unchanged.
  for (const std::string id : {"New-Chat", "go-home ", "about", "predefined:copy", ""})
    shell.backend().choose_menu_item("main", id);
  shell.on_main([] { return 0; });
  EXPECT_EQ(shell.main().evaluated_scripts.size(), before);
  // The rows above were all chosen in "local", so an empty list here shows that no script went to
  // the window the choice came from.
  EXPECT_FALSE(shell.backend().record("local")->evaluated_scripts.size());
}

TEST(MenuActions, ExitDocsAndReconnect) {
  kit::temp_home home;
  {
    // The "exit" item ends this shell's application, so the last part of the test needs a new one;
    // the scope destroys the old shell before that one starts.
    kit::menu_shell shell;
    shell.open_main(true);
    (void)shell.app().get_window("main");
    // The window is first moved to another address, so that arriving at index.html can only be the
    // work of "reconnect".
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
    // Both events are merely looked for, so the test does not fix their order or what else the run
    // reports.
    EXPECT_NE(std::find(events.begin(), events.end(), framework::run_event_kind::exit_requested), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), framework::run_event_kind::exit), events.end());
  }
  // Reconnect without "main" does nothing and fails quietly.
  kit::menu_shell shell;
  shell.open("local", "http://127.0.0.1:1/");
  shell.backend().choose_menu_item("local", "reconnect");
  shell.on_main([] { return 0; });
  // Reconnect acts on "main" and not on the window it was chosen in, so the address of "local"
  // must stay as it was.
  EXPECT_EQ(shell.backend().record("local")->url, "http://127.0.0.1:1/");
}

TEST(GlobalShortcut, APressBringsMainForwardAndStartsANewChat) {
  kit::temp_home home;
  // The trace callback can run on another thread than the test, so both the writer and the reader
  // take this lock, and traced() hands out a copy that stays stable while it is compared.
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
  // The shell comes after the mutex, the trace and the options, so it is destroyed first; its
  // callback holds references to them.
  kit::menu_shell shell(o);
  shell.open_main(true);
  shell.on_main([&] {
    lib::register_global_shortcut(shell.app(), "  alt+SPACE ");
    // Minimizing first gives the press something to undo, which the last expectation of the test
    // relies on.
    return shell.app().get_window("main")->minimize().has_value();
  });
  ASSERT_EQ(shell.backend().shortcuts().size(), 1u);
  // Blanks at the ends and letter case are ignored, and Alt+Space is registered with Ctrl added,
  // so "  alt+SPACE " becomes Ctrl+Alt+Space.
  EXPECT_EQ(to_string(shell.backend().shortcuts()[0]), "Ctrl+Alt+Space");

  const auto before = traced().size();
  shell.backend().press_shortcut(false);
  shell.on_main([] { return 0; });
  EXPECT_EQ(traced().size(), before) << "a release does nothing";

  shell.backend().press_shortcut(true);
  // The wait ends at four or more new lines and the comparison then takes everything after the old
  // ones, so an extra line that has arrived fails the test too.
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
  kit::menu_shell shell;
  shell.open("local", "http://127.0.0.1:1/");
  shell.on_main([&] {
    lib::register_global_shortcut(shell.app(), "Ctrl+Shift+K");
    return 0;
  });
  shell.backend().press_shortcut(true);
  shell.on_main([] { return 0; });
  const auto local = *shell.backend().record("local");
  EXPECT_TRUE(local.evaluated_scripts.empty());
  // Without "main" the press must not fall back to another window, so "local" is neither scripted
  // nor focused.
  EXPECT_EQ(std::count(local.actions.begin(), local.actions.end(), "focus"), 0);
}

TEST(GlobalShortcut, ParseAndRegistrationFailuresAreLogLinesOnly) {
  struct row {
    std::string configured;
    bool refuse;
    std::string line;
  };
  // The first three lines stop after the colon because the parser's own reason follows there.
  // Blanks around the plus sign are refused, unlike blanks at the ends, and so is a function key
  // number too large to exist. The last row parses, and it is the registration that fails.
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
    kit::menu_shell shell(o);
    // Capturing starts once the shell is up, so only output from the registration is counted.
    testing::internal::CaptureStderr();
    shell.on_main([&] {
      lib::register_global_shortcut(shell.app(), r.configured);
      return 0;
    });
    const std::string err = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. Together with the single line break counted below, it allows one log line and no more.
    EXPECT_EQ(err.rfind(r.line, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_TRUE(shell.backend().shortcuts().empty());
  }
}

}  // namespace
}  // namespace tovane
