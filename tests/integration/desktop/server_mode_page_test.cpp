// The real program with the stand-in engine bundled: the engine's own page asks through the page
// bridge for the server status, installs the team server on this machine (its tools are the
// simulating stand-ins, so a real server process starts on port 8443), asks the status again and
// removes the server, receiving every answer as an object.

#include <gtest/gtest.h>

#include <signal.h>

#include "desktop/desktop_run.hpp"
#include "desktop/desktop_test.hpp"
#include "desktop/engine_page.hpp"
#include "json/writer.hpp"
#include "ollama/fake_ollama.hpp"
#include "standin/standin.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;

constexpr const char* server_calls = R"JS(
  if (!shell) { await report('bridge', 'missing'); return; }
  const install = {args: {name: 'Team', port: 8443, scope: 'lan', tls: 'self', closeGate: true}};
  const calls = [['service_status', {}], ['service_install', install], ['service_status', {}], ['service_uninstall', {}]];
  for (let i = 0; i < calls.length; i++) {
    try {
      const value = await shell.core.invoke(calls[i][0], calls[i][1]);
      await report('call' + i, {ok: true, kind: Array.isArray(value) ? 'array' : typeof value, value});
    } catch (error) {
      await report('call' + i, {ok: false, error});
    }
  }
)JS";

class ServerModePage : public kit::desktop_test {};

TEST_F(ServerModePage, TheEnginePageInstallsChecksAndRemovesTheServer) {
  kit::fake_ollama ollama("0.6.0", 11434);
  kit::standin tools(home_.path("standin"));
  tools.install({"cmd", "powershell", "schtasks", "netsh"});
  tools.simulate({"cmd", "powershell", "schtasks", "netsh"});
  // The engine starts with its models in place and the test page at "/", so the boot page hands over.
  json::value start = {{"state", {{"installed", {"qwen3:4b", "gemma3:4b"}}}},
                       {"routes", json::value::array({kit::engine_page_route(server_calls)})}};
  kit::write_text(home_.path("engine-start.json"), json::write_compact(start));
  kit::desktop_run program(home_, {.config_json = kit::completed_setup_config(true),
                                   .path_dirs = {tools.bin_dir()},
                                   .env = {{"TOVANE_FAKE_ENGINE_SCRIPT", home_.path("engine-start.json").string()},
                                           {"TOVANE_STANDIN_LOG", std::nullopt},
                                           {"SystemRoot", std::nullopt}},
                                   .name = "server-mode"});

  ASSERT_TRUE(kit::wait_for([&] { return kit::reported(program.engine_requests(), "call3").has_value(); }, 240s))
      << program.output();
  const auto log = program.engine_requests();
  EXPECT_FALSE(kit::reported(log, "bridge").has_value()) << "the engine page got no shell bridge";
  const auto status_before = *kit::reported(log, "call0");
  const auto install = *kit::reported(log, "call1");
  const auto status_after = *kit::reported(log, "call2");
  const auto removal = *kit::reported(log, "call3");

  EXPECT_EQ(status_before["kind"], "object");
  EXPECT_EQ(status_before["value"]["configured"], false);
  ASSERT_EQ(install["ok"], true) << json::write_compact(install);
  EXPECT_EQ(install["kind"], "object");
  EXPECT_EQ(install["value"]["url"], "https://127.0.0.1:8443");
  EXPECT_EQ(install["value"]["steps"].size(), 6u);
  EXPECT_EQ(status_after["value"]["configured"], true);
  EXPECT_EQ(status_after["value"]["data_dir"], (home_.app_dir() / "server-data").string());
  EXPECT_EQ(removal["kind"], "object");
  EXPECT_EQ(json::write_compact(removal["value"]),
            R"({"data_kept":true,"steps":[{"detail":"","label":"Taak TovaneServer verwijderd","ok":true}]})");
  // The scheduled server was the stand-in engine in its team server role; the removal ended it.
  int server_pid = 0;
  for (const auto& run : program.engine_runs()) {
    if (run["env"].value("TOVANE_AUTH_MODE", "") == "hub") server_pid = run.value("pid", 0);
  }
  ASSERT_GT(server_pid, 0) << "no server process started";
  EXPECT_TRUE(kit::wait_for([&] { return ::kill(server_pid, 0) != 0; }, 20s)) << "the server still runs";
  EXPECT_EQ(tools.runs("schtasks").size(), 4u);
}

}  // namespace
}  // namespace tovane
