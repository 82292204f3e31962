// The real program in team mode under Xvfb: its web engine processes, which run remote pages, hold
// none of its descriptors (the team proxy's listener and connections, the single-instance socket,
// Asio's event descriptors, pipes, files and devices), none of them is left inheritable for a
// process started later, and after the team is left the proxy's old port refuses connections,
// because nothing but the program ever held its listener.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "desktop/desktop_run.hpp"
#include "desktop/desktop_test.hpp"
#include "desktop/engine_page.hpp"
#include "desktop/inherited_descriptors.hpp"
#include "engine/engine_kit.hpp"
#include "joined_home/joined_home.hpp"
#include "net/fake_team_server.hpp"
#include "ollama/fake_ollama.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each step waits until the test lets it go, then reports its answer.
constexpr const char* leave_steps = R"JS(
  const step = async (label, command) => {
    await until_let_go(label);
    await report(label, await call(command));
  };
  await step('team_status', 'team_status');
  await step('team_leave', 'team_leave');
)JS";

bool holds_descriptor(const std::vector<kit::program_descriptor>& own, const std::string& what) {
  for (const auto& d : own)
    if (d.what == what) return true;
  return false;
}

std::string descriptor_listing(const std::vector<kit::program_descriptor>& own) {
  std::string text;
  for (const auto& d : own) text += std::to_string(d.fd) + " -> " + d.target + " (" + d.what + ")\n";
  return text;
}

class InheritedDescriptors : public kit::desktop_test {};

TEST_F(InheritedDescriptors, WebProcessesHoldNoneOfTheShellsSocketsAndTheLeftProxyPortRefuses) {
  kit::fake_ollama ollama("0.6.0", 11434);
  kit::fake_team_server team;
  // The window shows the team server through the proxy; its start page sends the window on to the
  // local engine's page, whose origin may call the membership commands.
  kit::engine_address engine_page;
  team.server().route("GET", "/", kit::redirect_to_engine_page(engine_page));
  const kit::joined_server joined{.url = team.url(), .cert_fp = team.pin(), .device_id = "dev-9", .key = "desk-key"};
  ASSERT_TRUE(kit::store_device_key(joined));
  const fs::path script = home_.path("engine-script.json");
  std::ofstream(script) << json::value{{"routes", json::value::array({kit::engine_page_route(kit::page_step_helpers() +
                                                                                             leave_steps)})}}
                               .dump();

  kit::desktop_run program(home_, {.config_json = kit::completed_setup_config(true, kit::joined_config(joined)),
                                   .env = {{"TOVANE_FAKE_ENGINE_SCRIPT", script.string()}},
                                   .name = "inherited-descriptors"});
  const auto engine = program.engine_url();
  ASSERT_TRUE(engine) << program.output();
  engine_page.set(*engine + "/");
  const auto reported = [&](const std::string& step) { return kit::reported(program.engine_requests(), step); };
  const auto run_step = [&](const std::string& step) {
    return kit::let_step_go(*engine, step) && kit::wait_for_report(program, step, 180s);
  };

  // The page came through the proxy, so the web and network processes run and the proxy served them.
  ASSERT_TRUE(run_step("team_status")) << program.output();
  const auto status = reported("team_status");
  const std::string proxy_url = (*status)["value"].value("proxy_url", "");
  ASSERT_TRUE(proxy_url.starts_with("http://127.0.0.1:")) << *status;
  const int port = std::stoi(proxy_url.substr(proxy_url.rfind(':') + 1));
  ASSERT_FALSE(team.server().requests_to("/").empty());

  ASSERT_TRUE(kit::wait_for([&] { return kit::web_engine_processes(program.pid()).size() >= 2; }, 60s))
      << "no web and network process below the program";
  const auto own = kit::own_descriptors(program.pid());
  // The check sees what it guards: the proxy's listener and the single-instance socket.
  ASSERT_TRUE(holds_descriptor(own, "tcp port " + std::to_string(port) + " listening")) << descriptor_listing(own);
  const auto runtime = home_.path("runtime").string();
  bool single_instance = false;
  for (const auto& d : own) single_instance |= d.what.starts_with("unix " + runtime);
  ASSERT_TRUE(single_instance) << descriptor_listing(own);
  EXPECT_EQ(kit::descriptors_shared_with_web_engine(program.pid()), std::vector<std::string>{})
      << descriptor_listing(own);
  // Nor would a process started later: every descriptor of the program's own is close-on-exec.
  EXPECT_EQ(kit::inheritable_descriptors(program.pid()), std::vector<std::string>{});

  // After the leave, nothing listens on the old port: a connection is refused, not left hanging.
  ASSERT_TRUE(run_step("team_leave")) << program.output();
  EXPECT_EQ(reported("team_leave"), (json::value{{"ok", true}, {"value", nullptr}}));
  EXPECT_TRUE(kit::wait_for([&] { return kit::loopback_port_refuses(port); }, 30s))
      << "port " << port << " still takes connections";
  EXPECT_EQ(kit::descriptors_shared_with_web_engine(program.pid()), std::vector<std::string>{});
  EXPECT_TRUE(program.close());
}

}  // namespace
}  // namespace tovane
