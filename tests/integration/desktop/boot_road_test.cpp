// The real program after a completed setup, from launch to the engine's own page in "main": the
// boot page waits for the bundled (stand-in) engine, passes the Ollama gate against a running
// fake Ollama, downloads the recommended models through the engine's pull stream after a click on
// "Download modellen", hands off, and the engine's page then reaches the shell only through the
// commands granted to engine pages.

#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop/desktop_run.hpp"
#include "desktop/desktop_test.hpp"
#include "engine/engine_kit.hpp"
#include "net/fake_team_server.hpp"
#include "desktop/engine_page.hpp"
#include "ollama/fake_ollama.hpp"
#include "ollama/ollama_standins.hpp"
#include "xvfb/colour_patch.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;

// The engine test page's background.
constexpr const char* engine_page_blue = "#1F6FEB";

// Calls one command the engine's pages may use and one kept for the app's own pages.
constexpr const char* bridge_calls = R"JS(
  if (!shell) { await report('bridge', 'missing'); return; }
  for (const command of ['engine_url', 'engine_url_local', 'setup_state_read']) {
    try {
      const value = await shell.core.invoke(command, command === 'setup_state_read' ? {name: 'state.json'} : {});
      await report(command, {ok: true, value});
    } catch (error) {
      await report(command, {ok: false, error: typeof error === 'string' ? error : JSON.stringify(error)});
    }
  }
)JS";

// Joins the fake team server from the engine's page and forwards one request to it; the sign-in
// stays with the app's own pages.
std::string team_calls(const std::string& server_url) {
  // The address goes unescaped into a single-quoted JavaScript string, so it must hold no quote or
  // backslash. The script feeds the url and fp of the probe's answer into the join, and a failed
  // probe ends it there: none of the later steps then reports anything.
  return "const server = '" + server_url + R"JS(';
  if (!shell) { await report('bridge', 'missing'); return; }
  const call = async (command, args) => {
    try {
      return {ok: true, value: await shell.core.invoke(command, args)};
    } catch (error) {
      return {ok: false, error: typeof error === 'string' ? error : JSON.stringify(error)};
    }
  };
  const probe = await call('hub_probe', {url: server});
  await report('hub_probe', probe);
  if (!probe.ok) return;
  await report('hub_join', await call('hub_join', {url: probe.value.url, code: 'ABCD-1234', fp: probe.value.fp, kind: 'invite'}));
  await report('hub_fetch', await call('hub_fetch', {method: 'get', path: '/api/hub/whoami', body: {q: 1}}));
  await report('hub_join_nuvaro', await call('hub_join_nuvaro', {url: server, fp: probe.value.fp}));
)JS";
}

// Tests pass the fixture's home_ to each desktop_run, so two runs within one test share the same
// files on disk.
class BootRoad : public kit::desktop_test {};

// Names come back in the order the engine logged the requests, repeats included, so comparing the
// result with a list checks order and count as well as the names.
std::vector<std::string> pulled_models(const json::value& engine_log) {
  std::vector<std::string> names;
  for (const auto& r : engine_log) {
    // The method and path tests run first, so the body is looked at for pull requests alone.
    // is_object() guards the value() call below, which needs an object; an object without a name
    // adds an empty string.
    if (r.value("method", "") == "POST" && r.value("path", "") == "/api/models/pull" && r["json"].is_object())
      names.push_back(r["json"].value("name", ""));
  }
  return names;
}

// "METHOD path" of each request, one a line, for failure messages.
std::string request_lines(const json::value& engine_log) {
  std::string lines;
  for (const auto& r : engine_log) lines += r.value("method", "") + " " + r.value("path", "") + "\n";
  return lines;
}

// Launches after a completed setup with Ollama running, waits for the models panel and clicks
// "Download modellen"; the engine serves a page running page_script at "/".
void launch_and_download(kit::desktop_run& program, const kit::fake_ollama& ollama, const std::string& page_script) {
  const auto engine = program.engine_url();
  ASSERT_TRUE(engine) << program.output();
  EXPECT_EQ(*engine, "http://127.0.0.1:8765") << "the engine gets the configured port when it is free";
  // The engine is already running, so its page is installed through its address. This has to come
  // before the click below, because the hand-off that follows the downloads loads "/".
  ASSERT_TRUE(kit::script_fake_engine(*engine, json::value::array({kit::engine_page_route(page_script)})));
  const auto runs = program.engine_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["env"].value("TOVANE_PORT", ""), "8765");

  // The engine answered and Ollama runs: the page asks which models to fetch and offers them.
  ASSERT_TRUE(program.wait_for_engine_request("GET", "/api/onboarding/recommended-models")) << program.output();
  EXPECT_GT(ollama.requests_to("/api/tags"), 0u) << "the Ollama gate did not look for a running Ollama";
  // Only meaningful before the click: from then on pull requests are expected.
  EXPECT_TRUE(pulled_models(program.engine_requests()).empty()) << "models were fetched before the user chose to";
  // The button is found by its colour, not by its text.
  ASSERT_TRUE(program.click_colour(kit::primary_colour, 1500)) << "no \"Download modellen\" button showed";
}

std::string completed_setup() { return kit::completed_setup_config(true); }

TEST_F(BootRoad, LaunchWaitsForTheEngineAndFetchesTheOfferedModelsInOrder) {
  // Declared before the program, so it already listens when the Ollama gate looks for it and is
  // destroyed only after the program.
  kit::fake_ollama ollama("0.6.0", 11434);
  kit::desktop_run program(home_, {.config_json = completed_setup(), .name = "boot-models"});
  launch_and_download(program, ollama, bridge_calls);
  // A failed ASSERT inside the helper returns from the helper alone; without this check the test
  // would carry on with a program that never got that far.
  if (HasFatalFailure()) return;
  // Waiting for at least two lets an unexpected extra pull end the wait too; the exact comparison
  // below then fails with the names instead of a timeout.
  EXPECT_TRUE(kit::wait_for([&] { return pulled_models(program.engine_requests()).size() >= 2; }, 120s))
      << request_lines(program.engine_requests());
  EXPECT_EQ(pulled_models(program.engine_requests()), (std::vector<std::string>{"qwen3:4b", "gemma3:4b"}));
  program.screenshot("after-download");
}

TEST_F(BootRoad, AnInstalledOllamaThatIsNotRunningIsStartedByThePageBeforeTheModels) {
  kit::ollama_standins standins(home_.path("standins"));
  standins.install_ollama(home_.path("data/ai.tovane.desktop/ollama/bin/ollama.exe"), {.port = 11434});
  kit::desktop_run program(home_, {.config_json = completed_setup(), .name = "boot-ollama-start"});

  ASSERT_TRUE(program.wait_for_engine_request("GET", "/api/onboarding/recommended-models"))
      << program.output() << "\nengine requests: " << request_lines(program.engine_requests());
  const auto runs = standins.ollama_runs();
  ASSERT_EQ(runs.size(), 1u) << "Ollama was not started once";
  // Braces around a single string build the JSON array ["serve"], not the string: the daemon got
  // exactly one argument.
  EXPECT_EQ(runs[0]["args"], (json::value{"serve"}));
}

TEST_F(BootRoad, HandOffShowsTheEnginePageWhichGetsOnlyTheEngineGrant) {
  kit::fake_ollama ollama("0.6.0", 11434);
  kit::desktop_run program(home_, {.config_json = completed_setup(), .name = "boot-road"});
  launch_and_download(program, ollama, bridge_calls);
  if (HasFatalFailure()) return;

  // The request for "/" marks the hand-off. The downloads come before it, so the pulls are
  // compared below without a wait of their own.
  ASSERT_TRUE(program.wait_for_engine_request("GET", "/"))
      << program.output() << "\nengine requests: " << request_lines(program.engine_requests());
  EXPECT_EQ(pulled_models(program.engine_requests()), (std::vector<std::string>{"qwen3:4b", "gemma3:4b"}));

  // The page script awaits each report before the next call and setup_state_read is its last
  // command, so once this report is in, the other two are in the log as well.
  ASSERT_TRUE(
      kit::wait_for([&] { return kit::reported(program.engine_requests(), "setup_state_read").has_value(); }, 120s))
      << program.output();
  const auto log = program.engine_requests();
  EXPECT_FALSE(kit::reported(log, "bridge").has_value()) << "the engine page got no shell bridge";
  // The message is evaluated only when the expectation fails, which is when the report exists, so
  // the dereference never meets an empty optional.
  EXPECT_FALSE(kit::reported(log, "script-error").has_value()) << *kit::reported(log, "script-error");
  EXPECT_EQ(kit::reported(log, "engine_url"), (json::value{{"ok", true}, {"value", "http://127.0.0.1:8765"}}));
  // The grant goes by the exact command name: engine_url is allowed above, while engine_url_local,
  // which begins the same way, is refused.
  EXPECT_EQ(kit::reported(log, "engine_url_local"),
            (json::value{{"ok", false}, {"error", "Command engine_url_local not allowed by ACL"}}));
  EXPECT_EQ(kit::reported(log, "setup_state_read"),
            (json::value{{"ok", false}, {"error", "Command setup_state_read not allowed by ACL"}}));

  // The page shows in the window: a large patch of its background colour.
  std::optional<kit::colour_patch> page;
  EXPECT_TRUE(program.wait_for_picture(
      "engine-page",
      [&](const std::string& png) {
        page = kit::largest_colour_patch(png, engine_page_blue);
        // No patch at all gives an empty optional, hence the first test. The area must exceed 400
        // * 300 = 120,000, so a small spot of the same blue does not pass for the page.
        return page && page->area > 400 * 300;
      },
      120s))
      << "the engine's page did not paint in the main window";
}

TEST_F(BootRoad, EnginePageStorageSurvivesClosingAndRestartingTheProgram) {
  // The script reads the key before it writes it, so each run reports what the run before it left
  // behind.
  constexpr const char* storage_script = R"JS(
    const before = window.localStorage.getItem('engine_probe');
    window.localStorage.setItem('engine_probe', 'kept on ' + location.port);
    await report('storage', {before});
  )JS";
  kit::fake_ollama ollama("0.6.0", 11434);
  std::vector<json::value> found;
  for (const std::string run : {"first", "second"}) {
    SCOPED_TRACE(run);
    kit::desktop_run program(home_, {.config_json = completed_setup(), .name = "restart-" + run});
    launch_and_download(program, ollama, storage_script);
    if (HasFatalFailure()) return;
    std::optional<json::value> report;
    // The lambda stores the report and tests it in one step, so the value kept is the very one
    // that ended the wait.
    ASSERT_TRUE(
        kit::wait_for([&] { return (report = kit::reported(program.engine_requests(), "storage")).has_value(); }, 120s))
        << program.output() << "\nengine requests: " << request_lines(program.engine_requests());
    found.push_back(*report);
    EXPECT_TRUE(program.close()) << "the program did not end when its window was closed";
  }
  EXPECT_EQ(found[0], (json::value{{"before", nullptr}}));
  // localStorage belongs to an origin, port included. The second run finds the first run's value
  // only because the engine is on 8765 both times; on another port it would read null again.
  EXPECT_EQ(found[1], (json::value{{"before", "kept on 8765"}}));
}

TEST_F(BootRoad, TheEnginePageJoinsATeamServerAndForwardsARequestWithTheDeviceKey) {
  kit::fake_ollama ollama("0.6.0", 11434);
  kit::fake_team_server team;
  // The code must match the one team_calls sends to hub_join. The key and device_id given here are
  // what the forwarded request is checked for at the end.
  team.accept_code(
      "ABCD-1234",
      {{"key", "engine-page-key"}, {"server_name", "Team <i>Noord</i>"}, {"role", "member"}, {"device_id", "dev-e"}});
  team.server().route("GET", "/api/hub/whoami", kit::scripted_reply::json(200, {{"you", "dev-e"}}));
  kit::desktop_run program(home_, {.config_json = completed_setup(), .name = "boot-team"});
  launch_and_download(program, ollama, team_calls(team.url()));
  if (HasFatalFailure()) return;

  // hub_join_nuvaro is the script's last report, so the log read after this wait holds the earlier
  // ones too.
  ASSERT_TRUE(
      kit::wait_for([&] { return kit::reported(program.engine_requests(), "hub_join_nuvaro").has_value(); }, 120s))
      << program.output() << "\nteam server requests: " << team.server().requests().size();
  const auto log = program.engine_requests();
  EXPECT_EQ(kit::reported(log, "hub_probe"),
            (json::value{{"ok", true}, {"value", {{"fp", team.pin()}, {"url", team.url()}}}}));
  const auto joined = kit::reported(log, "hub_join");
  ASSERT_TRUE(joined && (*joined)["ok"] == true) << joined->dump();
  // The tags in the server's name arrive in the label unchanged, neither stripped nor escaped.
  EXPECT_EQ((*joined)["value"]["steps"][0]["label"], "Verbonden met Team <i>Noord</i>");
  EXPECT_EQ(kit::reported(log, "hub_fetch"),
            (json::value{{"ok", true}, {"value", {{"body", {{"you", "dev-e"}}}, {"status", 200}}}}));
  EXPECT_EQ(kit::reported(log, "hub_join_nuvaro"),
            (json::value{{"ok", false}, {"error", "Command hub_join_nuvaro not allowed by ACL"}}));

  const auto forwarded = team.server().requests_to("/api/hub/whoami");
  ASSERT_EQ(forwarded.size(), 1u);
  // The page asked with a lower-case 'get'; the team server receives the method in capitals.
  EXPECT_EQ(forwarded[0].method, "GET");
  // The script hands no key to hub_fetch. The shell adds the one from the join, and the client
  // header below ends in the device_id from that same answer.
  EXPECT_EQ(forwarded[0].header("authorization"), "Bearer engine-page-key");
  EXPECT_EQ(forwarded[0].header("x-tovane-client"), "2.1.15/windows/dev-e");
  // The body is forwarded even though the method is GET.
  EXPECT_EQ(forwarded[0].body, R"({"q":1})");
  const auto redeemed = team.server().requests_to("/api/hub/invites/redeem");
  ASSERT_EQ(redeemed.size(), 1u);
  // The code is redeemed before this device has a key or an id. nullopt means the header is
  // absent, not merely empty.
  EXPECT_EQ(redeemed[0].header("authorization"), std::nullopt);
  EXPECT_EQ(redeemed[0].header("x-tovane-client"), std::nullopt);
  const auto probed = team.server().requests_to("/api/auth/mode");
  // One request in total: the join relies on the fp it is given and does not ask for the mode
  // again, and the refused command never reaches the server.
  ASSERT_EQ(probed.size(), 1u);
  EXPECT_EQ(probed[0].header("authorization"), std::nullopt);
}

}  // namespace
}  // namespace tovane
