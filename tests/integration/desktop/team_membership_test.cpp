// The real program as a member of a team: after a completed setup with a fake team server active
// (its key stored, its device id in the entry), the engine's page asks for the team status and
// shows it, reads and switches compute sharing against the scripted engine and the fake server,
// records this machine's own server, and leaves the team; after that the server hears nothing more.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "desktop/desktop_run.hpp"
#include "desktop/desktop_test.hpp"
#include "desktop/engine_page.hpp"
#include "engine/engine_kit.hpp"
#include "hub/hub_keys.hpp"
#include "joined_home/joined_home.hpp"
#include "net/fake_team_server.hpp"
#include "ollama/fake_ollama.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each step waits until the test lets it go, then reports its answer and writes it on the page.
constexpr const char* member_steps = R"JS(
  const show = (label, value) => {
    const line = document.createElement('pre');
    line.style.font = '14px monospace';
    line.style.whiteSpace = 'pre-wrap';
    line.textContent = label + ': ' + JSON.stringify(value);
    document.body.appendChild(line);
  };
  const step = async (label, command, args) => {
    await until_let_go(label);
    const answer = await call(command, args);
    show(label, answer);
    // Reported once the line has been painted, so the test's picture shows it.
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    await report(label, answer);
  };
  await step('team_status', 'team_status');
  await step('compute_status', 'compute_status');
  await step('share_on', 'compute_share', {on: true});
  await step('share_off', 'compute_share', {on: false});
  await step('server_activate', 'server_activate', {url: OWN_URL, certFp: OWN_FP});
  await step('team_leave', 'team_leave');
  await step('team_status_after', 'team_status');
)JS";

// Joins the shared step helpers and the member steps into one script and fills in the two
// placeholders. Each replace acts on the first match only and takes the placeholder's exact
// length, 7 for OWN_URL and 6 for OWN_FP. A placeholder missing from the script makes find return
// npos, and replace then throws std::out_of_range.
std::string page_script(const std::string& own_url, const std::string& own_fp) {
  std::string script = kit::page_step_helpers() + member_steps;
  script.replace(script.find("OWN_URL"), 7, json::value(own_url).dump());
  script.replace(script.find("OWN_FP"), 6, json::value(own_fp).dump());
  return script;
}

// The engine's scripted answer about its own node. Its node_id has to match the last part of the
// team server's DELETE route, and share_models is what lets compute_status expect sharing to be
// true. The value is built once, before the program starts, so switching sharing later does not
// alter it.
json::value network_status() {
  // clang-format off
  return {{"node_id", "node-1"},         {"enabled", true},   {"running", true},        {"share_models", true},
          {"name", "werkplek-1"},        {"pubkey_hex", "a1"}, {"cert_fp", std::string(64, '9')},
          {"cert_expires_at", "2027-06-01T00:00:00Z"}, {"port", 7946}, {"platform", {{"os", "windows"}}}};
  // clang-format on
}

class TeamMembership : public kit::desktop_test {};

// The page and the test move in lockstep: the page holds each step until the test lets it go, and
// the test waits for that step's report before going on. This lets the test inspect the server's
// requests and the saved config between steps. The fakes are declared before the program, so they
// are destroyed after it.
TEST_F(TeamMembership, TheEnginePageReadsAndChangesTheMembershipAndLeavesTheTeam) {
  kit::fake_ollama ollama("0.6.0", 11434);
  kit::fake_team_server team;
  // The 2 here comes back as "models" in the compute_status answer, and the name in the identity
  // reply below comes back as its "server".
  team.server().route("GET", "/api/hub/compute/mine",
                      kit::scripted_reply::json(200, {{"offered", true}, {"machines", {{{"models", 2}}}}}));
  team.server().route("GET", "/api/hub/compute/identity",
                      kit::scripted_reply::json(200, {{"node_id", "srv"}, {"name", "Kantoor"}, {"port", 7000}}));
  team.server().route("POST", "/api/hub/compute/offer",
                      kit::scripted_reply::json(200, {{"models", json::value::array({"qwen3:4b"})}}));
  team.server().route("DELETE", "/api/hub/compute/offer/node-1", kit::scripted_reply::text(204, ""));

  // "main" shows the team server through the proxy; its start page sends the window on to the
  // local engine's page, whose origin may call every membership command.
  kit::engine_address engine_page;
  // The engine's address is not known yet, so the route is registered with an address that is set
  // once the program reports its engine URL.
  team.server().route("GET", "/", kit::redirect_to_engine_page(engine_page));

  const kit::joined_server joined{.url = team.url(), .cert_fp = team.pin(), .device_id = "dev-9", .key = "desk-key"};
  // The id and the entry are kept for later: the entry is compared with the team status, and the
  // id looks up the device key after the team has been left.
  const std::string id = joined.entry().id;
  const json::value entry = config::to_json(joined.entry());
  // This must succeed before the program starts; otherwise the later check that the key is gone
  // would pass without proving anything.
  ASSERT_TRUE(kit::store_device_key(joined));
  const auto own = kit::test_certificate::self_signed();

  const fs::path script = home_.path("engine-script.json");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the program is started with its path.
  std::ofstream(script)
      << json::value{{"state", {{"installed", json::value::array({"qwen3:4b"})}}},
                     {"routes", json::value::array(
                                    {kit::engine_page_route(page_script("127.0.0.1:9443", own.fingerprint_colons())),
                                     kit::fake_engine_route("GET", "/api/network/status", network_status()),
                                     kit::fake_engine_route("PUT", "/api/network/sharing", json::value::object()),
                                     kit::fake_engine_route("POST", "/api/network/trust", json::value::object())})}}
             .dump();

  kit::desktop_run program(home_, {.config_json = kit::completed_setup_config(true, kit::joined_config(joined)),
                                   .env = {{"TOVANE_FAKE_ENGINE_SCRIPT", script.string()}},
                                   .name = "team-membership"});
  const auto engine = program.engine_url();
  ASSERT_TRUE(engine) << program.output();
  engine_page.set(*engine + "/");
  // Reads the engine's request log afresh on each call, because the page delivers its answers as
  // requests to the engine. The result is empty while a step has not reported.
  const auto reported = [&](const std::string& step) { return kit::reported(program.engine_requests(), step); };
  // Lets one step of the page go, waits for its answer and photographs the page.
  const auto run_step = [&](const std::string& step) {
    if (!kit::let_step_go(*engine, step)) return false;
    // The answer is kept in a variable so that the picture is also taken when the wait runs out,
    // which leaves an image of the page for a failed step.
    const bool answered = kit::wait_for_report(program, step, 180s).has_value();
    program.screenshot(step);
    return answered;
  };
  // The order must be that of member_steps, since the page does not reach a step before the
  // previous one has reported. Leaving the team is held back until the state before it has been
  // checked.
  for (const std::string step : {"team_status", "compute_status", "share_on", "share_off", "server_activate"})
    ASSERT_TRUE(run_step(step)) << step << "\n" << program.output() << "\n" << program.engine_requests().dump(1);

  const auto status = reported("team_status");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["value"]["mode"], "team") << *status;
  EXPECT_EQ((*status)["value"]["server"], entry);
  EXPECT_EQ((*status)["value"]["on_backup"], false);
  EXPECT_EQ(reported("compute_status"), (json::value{{"ok", true},
                                                     {"value",
                                                      {{"available", true},
                                                       {"sharing", true},
                                                       {"offered", true},
                                                       {"accepts", true},
                                                       {"models", 2},
                                                       {"server", "Kantoor"}}}}));
  EXPECT_EQ(
      reported("share_on"),
      (json::value{{"ok", true},
                   {"value", {{"sharing", true}, {"offered", true}, {"models", json::value::array({"qwen3:4b"})}}}}));
  // The comparison covers the whole object, so a "models" list, as share_on returns, would fail
  // here.
  EXPECT_EQ(reported("share_off"), (json::value{{"ok", true}, {"value", {{"sharing", false}, {"offered", false}}}}));
  EXPECT_EQ(reported("server_activate"), (json::value{{"ok", true}, {"value", nullptr}}));

  std::vector<std::string> heard;
  for (const auto& r : team.server().requests()) {
    if (!r.path.starts_with("/api/hub/compute/")) continue;
    heard.push_back(r.method + " " + r.target);
    EXPECT_EQ(r.header("authorization"), "Bearer desk-key");
    EXPECT_EQ(r.header("x-tovane-client"), "2.1.15/windows/dev-9");
  }
  // The exact comparison also fails on a repeated, extra or reordered compute call. Other paths,
  // such as the start page, were filtered out above.
  EXPECT_EQ(heard, (std::vector<std::string>{"GET /api/hub/compute/mine", "GET /api/hub/compute/identity",
                                             "POST /api/hub/compute/offer", "DELETE /api/hub/compute/offer/node-1"}));
  const json::value saved = json::value::parse(kit::read_text(home_.app_dir() / "config.json"));
  ASSERT_EQ(saved["servers"].size(), 2u);
  // The page passed the address without a scheme and the fingerprint in its colon form; the config
  // is expected to hold an https URL and the form that fingerprint() returns.
  EXPECT_EQ(saved["servers"][1]["url"], "https://127.0.0.1:9443");
  EXPECT_EQ(saved["servers"][1]["cert_fp"], own.fingerprint());
  EXPECT_EQ(saved["servers"][1]["own"], true);

  // The leave, after which the server hears nothing more.
  ASSERT_TRUE(run_step("team_leave")) << program.output();
  // Cleared only after team_leave has reported, so requests made up to then do not count in the
  // final check that the log stays empty for 25 s.
  team.server().clear_log();
  ASSERT_TRUE(run_step("team_status_after")) << program.output();
  EXPECT_EQ(reported("team_leave"), (json::value{{"ok", true}, {"value", nullptr}}));
  // Can be dereferenced without a check, because run_step returned true only after this report had
  // arrived.
  const auto after = reported("team_status_after");
  EXPECT_EQ((*after)["value"]["mode"], "local");
  EXPECT_EQ((*after)["value"]["server"], nullptr);
  EXPECT_EQ((*after)["value"]["proxy_url"], nullptr);
  EXPECT_EQ((*after)["value"]["own"]["name"], "Deze machine");
  EXPECT_EQ(hub::hub_key_for(id), std::nullopt);
  const json::value left = json::value::parse(kit::read_text(home_.app_dir() / "config.json"));
  EXPECT_EQ(left["active_server"], nullptr);
  // The joined entry is gone and the machine's own server has moved from index 1 to 0.
  ASSERT_EQ(left["servers"].size(), 1u);
  EXPECT_EQ(left["servers"][0]["own"], true);

  // Nothing of the run sends the forgotten key to the server that was left.
  EXPECT_FALSE(kit::wait_for([&] { return !team.server().requests().empty(); }, 25s))
      << team.server().requests().front().method << " " << team.server().requests().front().target;
  // Closed only now, so the program was not yet told to stop while the test listened for late
  // requests.
  EXPECT_TRUE(program.close());
}

}  // namespace
}  // namespace tovane
