// The main window's form and its desktop init script per configuration; the script is run in a
// JavaScript engine, so the shortcut text reads back exactly whatever it holds.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/app_identity.hpp"
#include "common/skip_or_fail.hpp"
#include "framework/app_origin.hpp"
#include "home/temp_home.hpp"
#include "json/value.hpp"
#include "lib/setup.hpp"
#include "lib/shortcut.hpp"
#include "node_runner.hpp"

namespace tovane {
namespace {

// Only these three fields are set and the rest of the entry keeps its defaults, so the rows below
// depend on nothing but the id, the name and the own flag.
config::ServerEntry server(std::string id, std::string name, bool own) {
  config::ServerEntry e;
  e.id = std::move(id);
  e.name = std::move(name);
  e.own = own;
  return e;
}

// Two inputs decide the mode. A missing setup_completed gives "fresh" with or without a stored
// version; a present one, number or "legacy", gives "none" only when last_run_version equals
// app_version exactly and "update" otherwise. The version followed by one blank is still "update",
// so the comparison neither trims nor folds case.
TEST(MainWindow, SetupModeDecidesThePageAndTheWindowForm) {
  struct row {
    std::string name;
    std::optional<std::string> completed, last_run;
    std::string mode;
  };
  // The rows are built from app_version, so they follow a version change by themselves; only the
  // fixed "2.1.14" must stay different from it, or that row would give "none".
  const std::string version(app_version);
  const std::vector<row> rows = {
      {"no configuration", std::nullopt, std::nullopt, "fresh"},
      {"a version but no setup", std::nullopt, version, "fresh"},
      {"legacy, no version", "legacy", std::nullopt, "update"},
      {"an older version", "1700000000", "2.1.14", "update"},
      {"this version and a blank", "1700000000", version + " ", "update"},
      {"this version in another case", "1700000000", "V" + version, "update"},
      {"this version", "1700000000", version, "none"},
      {"legacy at this version", "legacy", version, "none"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    config::AppConfig c;
    c.setup_completed = r.completed;
    c.last_run_version = r.last_run;
    EXPECT_EQ(lib::setup_mode(c), r.mode);
    const auto o = lib::main_window_options(c);
    // "fresh" and "update" share one window form, so this flag is enough to choose between the two
    // sets of expected values.
    const bool boot = r.mode == "none";
    EXPECT_EQ(o.url, framework::app_url(boot ? "index.html" : "setup/index.html"));
    EXPECT_EQ(o.inner_size, (boot ? framework::size{1280, 820} : framework::size{1040, 720}));
    // The setup form has no minimum size at all. The explicit optional is needed because a plain
    // size and std::nullopt have no common type in a conditional.
    EXPECT_EQ(o.min_inner_size, boot ? std::optional<framework::size>(framework::size{940, 600}) : std::nullopt);
    EXPECT_EQ(o.decorations, boot);
    EXPECT_EQ(o.resizable, boot);
    EXPECT_EQ(o.maximizable, boot);
    EXPECT_EQ(o.centered, !boot);
    // Exactly one script is installed, and it is the text desktop_init_script returns for the same
    // configuration, so the tests below may call that function directly.
    EXPECT_EQ(o.init_scripts, std::vector<std::string>{lib::desktop_init_script(c)});
  }
}

// An active id counts as own by its prefix, not by a matching entry: "me-zzz" is in no list, yet
// the own server is still assigned, while "Me-a" is taken for another server and assigns nothing.
// With two own entries the order of the list decides, so own_b, placed first, is the one written.
TEST(MainWindow, TheOwnServerIsAssignedOnlyWhenNoOtherServerIsActive) {
  struct row {
    std::string name;
    std::optional<std::string> active;
    std::vector<config::ServerEntry> servers;
    std::string tail;  // what follows the setup mode's statement
  };
  const auto own_a = server("me-a", "Kantoor \"A\"", true);
  const auto own_b = server("me-b", "Tweede", true);
  const auto other = server("srv-1", "Elders", false);
  // clang-format off
  const std::vector<row> rows = {
      {"no active server, one own", std::nullopt, {other, own_a},
       R"( window.__TOVANE_SERVER__ = {"name":"Kantoor \"A\"","own":true};)"},
      {"an own id that differs", "me-zzz", {own_a}, R"( window.__TOVANE_SERVER__ = {"name":"Kantoor \"A\"","own":true};)"},
      {"two own: the first", std::nullopt, {own_b, own_a}, R"( window.__TOVANE_SERVER__ = {"name":"Tweede","own":true};)"},
      {"another server active", "srv-1", {other, own_a}, ""},
      {"the prefix in another case", "Me-a", {own_a}, ""},
      {"no own entry", "me-a", {other}, ""},
      {"no servers", std::nullopt, {}, ""},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    config::AppConfig c;
    c.active_server = r.active;
    c.servers = r.servers;
    const auto script = lib::desktop_init_script(c);
    // No row sets setup_completed, so the mode is "fresh" each time and the statement can be
    // searched for as fixed text.
    const std::string mode_statement = "window.__TOVANE_SETUP_MODE = 'fresh';";
    const auto at = script.find(mode_statement);
    // The test must stop here when nothing is found: npos plus the statement's length would wrap
    // round to a small offset, and the next line would compare the wrong part of the script.
    ASSERT_NE(at, std::string::npos) << script;
    // Everything after the mode statement is compared, so an empty tail means the script ends
    // there, without a server assignment.
    EXPECT_EQ(script.substr(at + mode_statement.size()), r.tail);
  }
}

// Evaluates each init script in a fresh context and prints what it left on window.
constexpr const char* init_runner = R"JS(
const vm = require('vm');
const fs = require('fs');
const scripts = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const out = scripts.map((script) => {
  const window = {};
  vm.runInNewContext(script, { window });
  return { desktop: window.__TOVANE_DESKTOP__, mode: window.__TOVANE_SETUP_MODE, server: window.__TOVANE_SERVER__ ?? null };
});
process.stdout.write(JSON.stringify(out));
)JS";

TEST(MainWindow, TheInitScriptReadsBackItsValuesWhateverTheShortcutHolds) {
  if (!test::node_available()) TOVANE_SKIP_OR_FAIL("node is not installed");
  kit::temp_home home;
  // Quotes, a backslash, line breaks, multi-byte characters and a closing script tag would end or
  // change a quoted JavaScript string, or the script around it, if they were copied in unescaped.
  const std::vector<std::string> shortcuts = {
      "Ctrl+Alt+Space",      "Ctrl+'",    "Alt+\\", "Ctrl+\n+K", "Alt+\r", "Ctrl+\xE2\x80\xA8",
      "Ctrl+\xE2\x80\xA9+'", "</script>",
  };
  // All scripts travel in one array, so node starts once; the runner maps them in order, which
  // keeps result i paired with shortcut i.
  json::value scripts = json::value::array();
  for (const auto& s : shortcuts) {
    config::AppConfig c;
    c.shortcut = s;
    c.setup_completed = "legacy";
    c.servers = {server("me-1", "Eigen 'server'\n", true)};
    scripts.push_back(lib::desktop_init_script(c));
  }
  const auto seen = test::run_in_node(home, init_runner, scripts);
  ASSERT_TRUE(seen) << seen.error();
  // Guards the indexing in the loop below against a shorter answer.
  ASSERT_EQ(seen->size(), shortcuts.size());
  for (std::size_t i = 0; i < shortcuts.size(); ++i) {
    SCOPED_TRACE(shortcuts[i]);
    // The page receives the display form of the shortcut, not the configured text, so the expected
    // value goes through the same conversion.
    const json::value desktop{{"surface", "desktop-win"},
                              {"os", "win"},
                              {"shortcut", lib::shortcut_display_form(shortcuts[i])},
                              {"appVersion", std::string(app_version)}};
    EXPECT_EQ((*seen)[i]["desktop"], desktop);
    EXPECT_EQ((*seen)[i]["mode"], "update");
    EXPECT_EQ((*seen)[i]["server"], (json::value{{"name", "Eigen 'server'\n"}, {"own", true}}));
  }
}

}  // namespace
}  // namespace tovane
