/*
 * Calls the shell's window commands by name through its dispatcher, in a headless application. A
 * call carries the label and page address of the calling window; the command reads the managed
 * states and config.json, and then acts on "main" or on the opener. Tests check the answer, the
 * window's record or the list of opened addresses. A command that replaces the calling page loses
 * its answer, so there the navigation is awaited instead. Configuration and engine addresses must
 * be in place before the command is called.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/installer_runtime.hpp"
#include "common/wait_for.hpp"
#include "engine/engine_runtime.hpp"
#include "framework/plugins/opener.hpp"
#include "headless/headless_app.hpp"
#include "home/temp_home.hpp"
#include "hub/proxy/team_runtime.hpp"
#include "lib/dispatcher.hpp"
#include "lib/link_allowlist.hpp"
#include "lib/shell_events.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;

// Serves both as the page most calls claim to come from and as the address navigate_to_boot has to
// load.
const std::string boot_page = framework::app_url("index.html");

// The shell's dispatcher, opener, window-event callback and the states these commands read.
struct shell_states {
  // These pointers are shared with the applications that builder() sets up, so a test can set an
  // engine address or read a flag from outside and the commands work on the same object. The
  // states outlive a single application, which means values carry over when a test starts several.
  std::shared_ptr<hub::TeamRuntime> team = std::make_shared<hub::TeamRuntime>();
  std::shared_ptr<engine::EngineRuntime> engine = std::make_shared<engine::EngineRuntime>();
  std::shared_ptr<lib::InstallerRuntime> installer = std::make_shared<lib::InstallerRuntime>();

  // Makes a new builder on each call, so one set of states can serve several applications in turn.
  framework::builder builder() const {
    framework::builder b;
    b.plugin(std::make_unique<framework::opener_plugin>());
    b.manage(engine);
    b.manage(team);
    b.manage(installer);
    // This callback sees the user's close request, which is where keep_alive can turn closing into
    // hiding.
    b.on_window_event(lib::on_window_event);
    b.invoke_handler(lib::invoke_handler());
    return b;
  }
};

// A new fixture is made for each test, so neither config.json nor the flags leak from one test
// into the next. The home is declared before the states and therefore outlives them.
class window_commands : public ::testing::Test {
 protected:
  void write_config(const std::string& text) { kit::write_text(home_.app_dir() / "config.json", text); }
  kit::temp_home home_;
  shell_states states_;
};

TEST_F(window_commands, NavigateToEngineTakesTheEffectiveUrlWithOneTrailingSlash) {
  struct row {
    std::string name, engine_url;
    std::optional<std::string> spawned, proxy;
    std::string answer;  // the address navigated to, or the error text
    bool ok;
  };
  const std::vector<row> rows = {
      {"configured", "http://localhost:8765", std::nullopt, std::nullopt, "http://localhost:8765/", true},
      {"many trailing slashes", "http://localhost:8765///", std::nullopt, std::nullopt, "http://localhost:8765/", true},
      {"the spawned engine wins", "http://localhost:8765", "http://127.0.0.1:41234", std::nullopt,
       "http://127.0.0.1:41234/", true},
      {"the team proxy wins", "http://localhost:8765", "http://127.0.0.1:41234", "http://127.0.0.1:50000/",
       "http://127.0.0.1:50000/", true},
      {"path kept", "http://localhost:8765/app", std::nullopt, std::nullopt, "http://localhost:8765/app/", true},
      {"no scheme", "localhost:8765", std::nullopt, std::nullopt, "bad engine url: unsupported URL scheme", false},
      {"no scheme, digits first", "127.0.0.1:8765", std::nullopt, std::nullopt,
       "bad engine url: relative URL without a base", false},
      {"file address refused", "file:///etc", std::nullopt, std::nullopt, "bad engine url: unsupported URL scheme",
       false},
      {"script address refused", "javascript:alert(1)", std::nullopt, std::nullopt,
       "bad engine url: unsupported URL scheme", false},
      {"bad port", "http://localhost:123456", std::nullopt, std::nullopt, "bad engine url: invalid port number", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    write_config(json::value({{"engine_url", r.engine_url}}).dump());
    // Set in every row, also when empty, because the states are shared by all rows and a value
    // from the row before would otherwise still win.
    states_.engine->set_url(r.spawned);
    states_.engine->set_route_override(r.proxy);
    kit::headless_app h(states_.builder());
    h.open("main");
    if (r.ok) {
      // The calling page is replaced, so its answer goes with it; the navigation is what counts.
      auto dropped = h.backend().invoke("main", boot_page, "navigate_to_engine", json::value::object());
      // Opening the window counts as the first navigation, so the command's own is the second.
      EXPECT_TRUE(kit::wait_for([&] { return h.backend().record("main")->navigations.size() == 2; }, 10s));
      EXPECT_EQ(h.backend().record("main")->navigations.back(), r.answer);
    } else {
      const auto answer = h.call("main", boot_page, "navigate_to_engine");
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, r.answer);
      // A refused address must leave the window where it was, with only the opening navigation
      // recorded.
      EXPECT_EQ(h.backend().record("main")->navigations.size(), 1u);
    }
  }
}

TEST_F(window_commands, NavigationAndAttentionNeedTheMainWindow) {
  // The URL is formed first, so a missing window wins over a bad URL.
  write_config(R"({"engine_url": "not a url"})");
  // The callback answers with an empty caller page whatever it is given, so calls from "other" get
  // as far as the commands, whose own error is checked here.
  kit::headless_app h(states_.builder(), {}, [](std::string_view, std::string_view, std::string_view) {
    return tovane::result<framework::caller_page>(framework::caller_page{});
  });
  h.open("other");
  for (const std::string command : {"navigate_to_engine", "navigate_to_boot", "installer_attention"}) {
    SCOPED_TRACE(command);
    const auto answer = h.call("other", boot_page, command);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "main window missing");
  }
  // Once "main" has been opened and closed again, the same.
  h.open("main");
  h.on_main([&] {
    h.app().get_window("main")->destroy();
    return 0;
  });
  // "other" is still open, so the application keeps running and can answer after "main" is gone.
  EXPECT_EQ(h.call("other", boot_page, "navigate_to_boot").value, "main window missing");
}

TEST_F(window_commands, NavigateToBootLoadsTheEmbeddedBootPage) {
  kit::headless_app h(states_.builder());
  // The window starts on an engine address, so reaching the boot page below has to be the work of
  // the command.
  h.open("main", "http://127.0.0.1:8765/");
  auto dropped = h.backend().invoke("main", "http://127.0.0.1:8765/", "navigate_to_boot", json::value::object());
  EXPECT_TRUE(kit::wait_for([&] { return h.backend().record("main")->url == boot_page; }, 10s));
  // Fixes the literal form of the embedded address; the other expectations only compare app_url
  // with itself.
  EXPECT_EQ(boot_page, "tovane-app://localhost/index.html");
}

TEST_F(window_commands, WindowSystemFailuresAnswerTheFrameworkText) {
  framework::headless::options o;
  // Maps an action to the error it gives. The commands have to pass that text on unchanged,
  // without a prefix of their own.
  o.failing_actions = {{"navigate", "navigation refused"}, {"request_user_attention", "no attention today"}};
  kit::headless_app h(states_.builder(), o);
  h.open("main");
  EXPECT_EQ(h.call("main", boot_page, "navigate_to_boot").value, "navigation refused");
  // No config.json is written in this test, so the default engine address has to parse for the
  // call to get as far as the refused navigation; otherwise the answer would begin with "bad
  // engine url".
  EXPECT_EQ(h.call("main", boot_page, "navigate_to_engine").value, "navigation refused");
  EXPECT_EQ(h.call("main", boot_page, "installer_attention").value, "no attention today");
}

TEST_F(window_commands, OpenExternalHandsOnlyAllowlistedAddressesToTheOpener) {
  kit::headless_app h(states_.builder());
  h.open("main");
  const std::string site = lib::allowed_link_origins()[0];
  // Both origins are taken by position, so reordering the allowlist breaks this test: entry 6 has
  // to stay the origin whose download page ollama_install opens.
  const std::string ollama = lib::allowed_link_origins()[6];
  struct row {
    std::string url;
    bool allowed;
  };
  // Comparing only the beginning of the text would not be enough: the first three refused rows
  // start with an allowed origin, but a longer host name, another port or an "@" makes each a
  // different origin. In the "@" row the allowed name is merely the user part and evil.example is
  // the host. The substr(5) drops "https", which leaves the same site over http.
  const std::vector<row> rows = {
      {site + "/docs?x=1#y", true},
      {ollama, true},
      {site + ".evil.example/", false},
      {site + ":8443/", false},
      {site + "@evil.example/", false},
      {"http" + site.substr(5) + "/", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {" " + site, false},
  };
  std::vector<std::string> opened;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.url);
    const auto answer = h.call("main", boot_page, "open_external", {{"url", r.url}});
    EXPECT_EQ(answer.ok, r.allowed);
    // The refusal repeats the address exactly as it was given, including the leading blank of the
    // last row.
    EXPECT_EQ(answer.value, r.allowed ? json::value(nullptr) : json::value("url not in allowlist: " + r.url));
    if (r.allowed) opened.push_back(r.url);
    // The whole list is compared after each row, so a refused address that still reached the
    // opener fails at its own row.
    EXPECT_EQ(h.backend().opened_uris(), opened);
  }
  // ollama_install opens the download page through the same path.
  EXPECT_EQ(h.call("main", boot_page, "ollama_install").value, nullptr);
  EXPECT_EQ(h.backend().opened_uris().back(), ollama + "/download");
}

TEST_F(window_commands, OpenerFailuresAreAnsweredAndStorageSettingsSkipTheAllowlist) {
  {
    kit::headless_app h(states_.builder());
    h.open("main");
    EXPECT_EQ(h.call("main", boot_page, "open_storage_settings").value, nullptr);
    // This address is on no web origin, so it could not pass open_external; the command hands it
    // to the opener directly.
    EXPECT_EQ(h.backend().opened_uris(), std::vector<std::string>{"ms-settings:storagesense"});
  }
  framework::headless::options o;
  // The opener now refuses everything, and its reason has to become the answer on both paths, with
  // and without the allowlist.
  o.refuse_open_uri = "no handler for the address";
  kit::headless_app h(states_.builder(), o);
  h.open("main");
  EXPECT_EQ(h.call("main", boot_page, "open_storage_settings").value, "no handler for the address");
  EXPECT_EQ(h.call("main", boot_page, "open_external", {{"url", lib::allowed_link_origins()[0]}}).value,
            "no handler for the address");
}

TEST_F(window_commands, InstallerAttentionRestoresFocusesThenAsksForAttention) {
  framework::headless::options o;
  // Focusing is made to fail on purpose: the command has to carry on, still ask for attention and
  // answer with success.
  o.failing_actions = {{"focus", "focus stolen"}};
  kit::headless_app h(states_.builder(), o);
  auto main = h.open("main");
  // The window is both minimized and hidden, so "show" and "unminimize" each have a state to undo.
  h.on_main([&] {
    (void)main->minimize();
    (void)main->hide();
    return 0;
  });
  const auto answer = h.call("main", boot_page, "installer_attention");
  EXPECT_TRUE(answer.ok) << answer.value.dump();
  const auto record = *h.backend().record("main");
  EXPECT_TRUE(record.visible);
  EXPECT_FALSE(record.minimized);
  // Only the last four actions belong to the command, as minimizing and hiding came before them.
  // The failed focus is recorded as "focus refused" and does not end the sequence.
  const std::vector<std::string> tail(record.actions.end() - 4, record.actions.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"show", "unminimize", "focus refused", "request_user_attention"}));
}

TEST_F(window_commands, KeepAliveHidesMainOnCloseUntilItIsCleared) {
  kit::headless_app h(states_.builder());
  h.open("main");
  h.open("local", "http://127.0.0.1:8765/");
  // A bad argument leaves the flag as it was.
  EXPECT_EQ(h.call("main", boot_page, "installer_keep_alive", {{"on", "true"}}).value,
            "invalid args `on` for command `installer_keep_alive`: invalid type: string \"true\", expected a boolean");
  // The text "true" is refused while the arguments are read, before the command can touch the
  // flag.
  EXPECT_FALSE(states_.installer->keep_alive);

  EXPECT_EQ(h.call("main", boot_page, "installer_keep_alive", {{"on", true}}).value, nullptr);
  EXPECT_TRUE(states_.installer->keep_alive);
  // With the flag set, a close by the user only hides "main": it becomes invisible but stays open,
  // so its page lives on.
  h.backend().user_close("main");
  ASSERT_TRUE(kit::wait_for([&] { return !h.backend().record("main")->visible; }, 10s));
  EXPECT_TRUE(h.backend().record("main")->open);
  // Only "main" is kept.
  h.backend().user_close("local");
  ASSERT_TRUE(kit::wait_for([&] { return !h.backend().record("local")->open; }, 10s));

  EXPECT_EQ(h.call("main", boot_page, "installer_attention").value, nullptr);
  // The hidden window can be brought back while the flag is still set; installer_attention shows
  // it again.
  EXPECT_TRUE(h.backend().record("main")->visible);
  EXPECT_EQ(h.call("main", boot_page, "installer_keep_alive", {{"on", false}}).value, nullptr);
  // With the flag cleared, the same close by the user really closes the window.
  h.backend().user_close("main");
  EXPECT_TRUE(kit::wait_for([&] { return !h.backend().record("main")->open; }, 10s));
}

}  // namespace
}  // namespace tovane
