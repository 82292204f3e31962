// The menu's page scripts run in a JavaScript engine: each parses once guarded, does nothing on a
// page without window.__setTweak, and on a page with it makes exactly the calls and events the
// engine's pages listen for.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/skip_or_fail.hpp"
#include "home/temp_home.hpp"
#include "json/value.hpp"
#include "lib/menu_actions.hpp"
#include "node_runner.hpp"

namespace tovane {
namespace {

// Runs every script of the input file twice, on a page without and with __setTweak, and prints
// what each run did as one JSON object.
constexpr const char* tweak_runner = R"JS(
const vm = require('vm');
const fs = require('fs');
const scripts = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
function run(script, withTweak) {
  const seen = [];
  const window = { dispatchEvent: (e) => seen.push(['event', e.type, e.detail === undefined ? 'none' : e.detail]) };
  if (withTweak) window.__setTweak = (...args) => seen.push(['tweak', ...args]);
  const context = {
    window,
    Event: class { constructor(type) { this.type = type; } },
    CustomEvent: class { constructor(type, init) { this.type = type; this.detail = init && init.detail; } },
    document: { documentElement: { dataset: { mode: 'dark' } }, querySelector: () => null },
  };
  vm.runInNewContext(script, context);
  return seen;
}
const out = {};
for (const [id, script] of Object.entries(scripts)) out[id] = { without: run(script, false), with: run(script, true) };
process.stdout.write(JSON.stringify(out));
)JS";

TEST(MenuScripts, GuardedScriptsDoExactlyTheirActionInAPage) {
  if (!test::node_available()) TOVANE_SKIP_OR_FAIL("node is not installed");
  kit::temp_home home;
  const json::value expected = json::value::parse(R"({
    "new-chat": [["tweak", {"view": "chat", "chatState": "empty", "chatId": null}]],
    "search": [["event", "v3:search", "none"]],
    "settings": [["event", "v3:go", ["settings", null]]],
    "help-open": [["event", "v3:modal", "help"]],
    "toggle-theme": [["tweak", "theme", "light"]],
    "toggle-nav": [["tweak", "collapsed", true]],
    "go-home": [["event", "v3:go", ["home", null]]],
    "go-chats": [["event", "v3:go", ["chats", null]]],
    "go-projects": [["event", "v3:go", ["projects", null]]],
    "go-team": [["event", "v3:go", ["team", "w"]]],
    "go-conn": [["event", "v3:go", ["conn", "on"]]],
    "go-models": [["event", "v3:go", ["models", "all"]]],
    "go-board": [["event", "v3:go", ["board", "bord"]]],
    "go-server": [["event", "v3:go", ["server", "overview"]]]
  })");
  json::value scripts = json::value::object();
  for (const auto& [id, calls] : expected.items()) {
    const auto script = lib::run_menu_action(id);
    ASSERT_TRUE(script.has_value()) << id;
    scripts[id] = lib::guarded_script(*script);
  }
  const auto seen = test::run_in_node(home, tweak_runner, scripts);
  ASSERT_TRUE(seen) << seen.error();
  for (const auto& [id, calls] : expected.items()) {
    SCOPED_TRACE(id);
    EXPECT_EQ((*seen)[id]["without"], json::value::array()) << "the guard lets nothing through";
    EXPECT_EQ((*seen)[id]["with"], calls);
  }
}

}  // namespace
}  // namespace tovane
