// The real program in team mode under Xvfb: the window shows the team server's page through the
// local proxy, the Dutch offline page while the server is down and the server's page again once
// it is back, and the backup's page after three failed checks, then the primary's again. The
// program runs at its real pace: a check every 10 s.

#include <gtest/gtest.h>

#include <memory>

#include "desktop/desktop_run.hpp"
#include "desktop/desktop_test.hpp"
#include "joined_home/joined_home.hpp"
#include "net/fake_team_server.hpp"
#include "ollama/fake_ollama.hpp"
#include "xvfb/colour_patch.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;

constexpr const char* primary_colour = "#2266CC";
constexpr const char* backup_colour = "#CC3322";
constexpr const char* offline_colour = "#FAF7F1";

// A page in one colour that loads itself again every two seconds, as a page that polls would.
kit::scripted_reply coloured_page(const std::string& colour, const std::string& label) {
  return kit::scripted_reply::text(
      200,
      "<!doctype html><html><head><title>" + label + "</title></head><body style='margin:0;height:100vh;background:" +
          colour + "'><h1>" + label + "</h1><script>setTimeout(() => location.reload(), 2000);</script></body></html>",
      "text/html");
}

class TeamProxyWindow : public kit::desktop_test {
 protected:
  // A running Ollama lets the boot page hand the window over to the engine address: the proxy.
  kit::fake_ollama ollama_{"0.6.0", 11434};

  // Starts the program with the server as its active team server and the device key stored.
  std::unique_ptr<kit::desktop_run> start(const kit::fake_team_server& server, const std::string& name) {
    const kit::joined_server joined{
        .url = server.url(), .cert_fp = server.pin(), .device_id = "dev-3", .key = "venster-key"};
    EXPECT_TRUE(kit::store_device_key(joined));
    return std::make_unique<kit::desktop_run>(
        home_, kit::desktop_options{.config_json = kit::completed_setup_config(false, kit::joined_config(joined)),
                                    .name = name});
  }

  // Takes pictures until one shows a patch of the colour covering most of a 400×300 area.
  static bool shows(kit::desktop_run& program, const std::string& label, const std::string& colour,
                    std::chrono::milliseconds deadline) {
    return program.wait_for_picture(
        label,
        [&](const std::string& picture) {
          const auto patch = kit::largest_colour_patch(picture, colour);
          return patch && patch->area > 120'000;
        },
        deadline);
  }

  static bool logged(kit::desktop_run& program, const std::string& line, std::chrono::milliseconds deadline) {
    return kit::wait_for([&] { return program.output().find(line) != std::string::npos; }, deadline);
  }
};

TEST_F(TeamProxyWindow, TheServerPageGivesWayToTheOfflinePageAndComesBackByItself) {
  auto server = std::make_unique<kit::fake_team_server>();
  const auto certificate = server->certificate();
  const unsigned short port = server->server().port();
  server->server().route("GET", "/", coloured_page(primary_colour, "primair"));
  auto program = start(*server, "team-offline");

  ASSERT_TRUE(logged(*program, "[tovane] team: proxy for Kantoor on http://127.0.0.1:", 120s)) << program->output();
  ASSERT_TRUE(shows(*program, "server", primary_colour, 120s)) << program->output();
  const auto asked = server->server().requests_to("/");
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back().header("authorization"), "Bearer venster-key");
  EXPECT_EQ(asked.back().header("x-tovane-client"), "2.1.15/windows/dev-3");

  server.reset();
  EXPECT_TRUE(shows(*program, "offline", offline_colour, 60s)) << program->output();

  server = kit::fake_team_server::restart_on(certificate, port);
  server->server().route("GET", "/", coloured_page(primary_colour, "primair"));
  EXPECT_TRUE(shows(*program, "recovered", primary_colour, 60s)) << program->output();
  EXPECT_TRUE(program->close()) << program->output();
}

TEST_F(TeamProxyWindow, AfterThreeFailedChecksTheWindowShowsTheBackupAndThenThePrimaryAgain) {
  kit::fake_team_server backup;
  backup.server().route("GET", "/", coloured_page(backup_colour, "backup"));
  auto primary = std::make_unique<kit::fake_team_server>();
  const auto certificate = primary->certificate();
  const unsigned short port = primary->server().port();
  const auto serve = [&](kit::fake_team_server& s) {
    s.server().route("GET", "/", coloured_page(primary_colour, "primair"));
    s.server().route("GET", "/api/hub/status",
                     kit::scripted_reply::json(
                         200, {{"backup", {{"name", "Reserve"}, {"url", backup.url()}, {"cert_fp", backup.pin()}}}}));
  };
  serve(*primary);
  auto program = start(*primary, "team-failover");
  ASSERT_TRUE(shows(*program, "primary", primary_colour, 120s)) << program->output();
  // The first check, 10 s after the start, learns the backup.
  ASSERT_TRUE(kit::wait_for([&] { return !primary->server().requests_to("/api/hub/status").empty(); }, 60s));

  primary.reset();
  ASSERT_TRUE(logged(*program, "[tovane] team: failing over to the backup server", 90s)) << program->output();
  EXPECT_TRUE(shows(*program, "backup", backup_colour, 60s)) << program->output();
  const auto at_backup = backup.server().requests_to("/");
  ASSERT_FALSE(at_backup.empty());
  EXPECT_EQ(at_backup.back().header("authorization"), "Bearer venster-key");

  primary = kit::fake_team_server::restart_on(certificate, port);
  serve(*primary);
  ASSERT_TRUE(logged(*program, "[tovane] team: returning to the primary server", 60s)) << program->output();
  EXPECT_TRUE(shows(*program, "primary-again", primary_colour, 60s)) << program->output();
  EXPECT_TRUE(program->close()) << program->output();
}

}  // namespace
}  // namespace tovane
