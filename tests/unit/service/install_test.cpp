#include <gtest/gtest.h>

#include <chrono>
#include <utility>

#include "app/test_app.hpp"
#include "common/wait_for.hpp"
#include "engine/engine_kit.hpp"
#include "home/temp_home.hpp"
#include "json/writer.hpp"
#include "net/fake_team_server.hpp"
#include "net/run_sync.hpp"
#include "service/server_task.hpp"
#include "service/service_install.hpp"
#include "standin/standin.hpp"
#include "standin_tools_test.hpp"

namespace tovane::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An install whose server is a fake team server presenting the certificate the engine was handed
// ("own"), on the port the install names; cmd and powershell only record.
class ServerInstall : public standin_tools_test {
 protected:
  ServerInstall() : standin_tools_test({"cmd", "powershell"}) {}
  void SetUp() override {
    standin_tools_test::SetUp();
    home.set_env("TOVANE_ENGINE_STANDIN_LOG", home.path("engine-runs.jsonl").string());
    home.set_env("TOVANE_ENGINE_STANDIN_HUB_ANSWER", std::nullopt);
    // The engine gets these files as the "own" certificate. With any other pair its fingerprint
    // would not match the fake server, and every health probe would be refused.
    kit::write_text(home.path("tls/server.crt"), server.certificate().certificate_pem());
    kit::write_text(home.path("tls/server.key"), server.certificate().key_pem());
    // The default reply for the gate. Tests that need a failing or slow gate register the route
    // again.
    server.server().route("PUT", "/api/v1/network/policy", kit::scripted_reply::json(200, {{"gate", "closed"}}));
  }
  InstallArgs args(bool close_gate = true) const {
    // clang-format off
    return {"Team", server.server().port(), "lan", "own", home.path("tls/server.crt").string(),
            home.path("tls/server.key").string(), close_gate, false};
    // clang-format on
  }
  // The address at the end is the target used to find this machine's LAN address. With a loopback
  // target the answer's lan_url is predictable: 127.0.0.1.
  install_site site() const { return {kit::engine_standin_program(), home.path("app/server-data"), {"127.0.0.1", 9}}; }
  framework::command_result install(const InstallArgs& a) {
    return kit::run_sync(app.executor(), install_server(app, a, site()));
  }

  kit::fake_team_server server;
  // Twenty times faster: 50 ms pauses, and probe time-outs (200 ms) that hold on a loaded machine.
  kit::test_app app{20.0};
};

TEST_F(ServerInstall, AnswersItsSixKeysAndEveryStepInOrder) {
  auto answer = install(args());
  ASSERT_TRUE(answer) << answer.error();
  const std::string port = std::to_string(server.server().port());
  const std::string fp = server.pin();
  // clang-format off
  EXPECT_EQ(json::write_compact(*answer),
            "{\"cert_fp\":\"" + fp + "\",\"lan_url\":\"https://127.0.0.1:" + port + "\",\"name\":\"Team\",\"port\":" + port +
                ",\"steps\":["
                "{\"detail\":\"Team · poort " + port + " · alleen dit netwerk\",\"label\":\"Serverinstellingen vastgelegd\",\"ok\":true},"
                "{\"detail\":\"vingerafdruk " + fp.substr(0, 16) + "…\",\"label\":\"Eigen certificaat gebruikt\",\"ok\":true},"
                "{\"detail\":\"taak TovaneServer: start bij het opstarten\",\"label\":\"Tovane Server als dienst registreren\",\"ok\":true},"
                "{\"detail\":\"regel toegevoegd\",\"label\":\"Firewall-regel voor poort " + port + "\",\"ok\":true},"
                "{\"detail\":\"de server antwoordt\",\"label\":\"Eerste gezondheidscheck\",\"ok\":true},"
                "{\"detail\":\"er gaat niets naar buiten\",\"label\":\"Poort naar buiten dicht\",\"ok\":true}],"
                "\"url\":\"https://127.0.0.1:" + port + "\"}");
  // clang-format on
  const auto gate = server.server().requests_to("/api/v1/network/policy");
  ASSERT_EQ(gate.size(), 1u);
  EXPECT_EQ(gate[0].method, "PUT");
  EXPECT_EQ(gate[0].body, R"({"gate":"closed"})");
  EXPECT_EQ(gate[0].header("content-type"), "application/json");
  // The gate is closed without a login or client header.
  EXPECT_FALSE(gate[0].header("authorization"));
  EXPECT_FALSE(gate[0].header("x-tovane-client"));
  // One run for registering the task and one for the firewall rule.
  EXPECT_EQ(tools.runs("cmd").size(), 2u);
  EXPECT_TRUE(fs::exists(home.path("app/server-data/start-server.cmd")));
}

TEST_F(ServerInstall, WithoutTheGateTheStepsEndAtTheHealthCheckAndAFailedGateStillAnswers) {
  auto answer = install(args(false));
  ASSERT_TRUE(answer) << answer.error();
  // Without the gate the list ends at index 4, the health check, instead of holding a sixth step
  // marked as failed.
  EXPECT_EQ((*answer)["steps"].size(), 5u);
  EXPECT_EQ((*answer)["steps"][4]["label"], "Eerste gezondheidscheck");
  EXPECT_TRUE(server.server().requests_to("/api/v1/network/policy").empty());

  server.server().route("PUT", "/api/v1/network/policy", kit::scripted_reply::text(500, "no"));
  // The replies are used in order: the first is for registering the task, the second makes the
  // firewall step fail. Neither that nor the refused gate stops the install; both are only
  // reported in their steps.
  tools.script("cmd", std::vector<kit::standin_reply>{{0, "", "", 0, ""}, {1, "", "", 0, ""}});
  answer = install(args());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["steps"][3]["ok"], false) << "the firewall step";
  EXPECT_EQ(
      json::write_compact((*answer)["steps"][5]),
      R"({"detail":"niet gelukt: zet hem dicht in Netwerk › Server","label":"Poort naar buiten dicht","ok":false})");
}

TEST_F(ServerInstall, SucceedsAtTheFirstHealthyAnswer) {
  // Any status other than a healthy one means "not yet", so two 404 answers are followed by a
  // third probe. Exactly three requests show that probing stops at the first success.
  server.server().route_sequence("GET", "/api/health",
                                 {kit::scripted_reply::text(404, ""), kit::scripted_reply::text(404, ""),
                                  kit::scripted_reply::json(200, {{"status", "ok"}})});
  ASSERT_TRUE(install(args(false)));
  EXPECT_EQ(server.server().requests_to("/api/health").size(), 3u);
}

// Only the status of either request decides: a body that never ends, or that stalls after its
// first bytes, holds neither of them.
TEST_F(ServerInstall, TheHealthCheckAndTheGateConcludeFromTheStatusWithoutReadingTheBody) {
  // Keeps the default status and never finishes its body; the other reply goes silent after 4
  // bytes. Code that waited for the end of the body would run into its time-out with both.
  kit::scripted_reply endless;
  endless.endless_body = true;
  kit::scripted_reply stalled = kit::scripted_reply::json(200, {{"status", "ok"}});
  stalled.stall_after = 4;
  const std::pair<const char*, kit::scripted_reply> rows[] = {{"endless body", endless}, {"stalled body", stalled}};
  for (const auto& [name, reply] : rows) {
    SCOPED_TRACE(name);
    // The log is emptied so that the counts below concern this row alone.
    server.server().clear_log();
    server.server().route("GET", "/api/health", reply);
    server.server().route("PUT", "/api/v1/network/policy", reply);
    auto answer = install(args());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(json::write_compact((*answer)["steps"][4]),
              R"({"detail":"de server antwoordt","label":"Eerste gezondheidscheck","ok":true})");
    EXPECT_EQ(json::write_compact((*answer)["steps"][5]),
              R"({"detail":"er gaat niets naar buiten","label":"Poort naar buiten dicht","ok":true})");
    // A single probe is the real proof: one held up by its body would have been given up and
    // repeated.
    EXPECT_EQ(server.server().requests_to("/api/health").size(), 1u);
    EXPECT_EQ(server.server().requests_to("/api/v1/network/policy").size(), 1u);
  }
}

TEST_F(ServerInstall, RefusesBeforeTheEngineRuns) {
  InstallArgs spaces = args();
  spaces.name = "   ";
  auto no_engine = site();
  no_engine.engine.reset();
  // Both the engine and the name are wrong here, and the missing engine is reported, which fixes
  // the order of the two checks.
  auto answer = kit::run_sync(app.executor(), install_server(app, spaces, no_engine));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), no_engine_text);
  answer = install(spaces);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), bad_name_text);
  InstallArgs low = args();
  low.port = 1023;
  EXPECT_EQ(install(low).error(), bad_port_text);
  // Refused values must leave nothing behind: no engine run and no data folder.
  EXPECT_FALSE(fs::exists(home.path("engine-runs.jsonl")));
  EXPECT_FALSE(fs::exists(home.path("app/server-data")));

  // A file in place of the data folder: the folder's error, and still no engine run.
  kit::write_text(home.path("app"), "in the way");
  answer = install(args());
  ASSERT_FALSE(answer);
  // The error is a JSON value, so it is turned into a string before its beginning is compared. The
  // system's message after the colon is left out.
  EXPECT_EQ(
      answer.error().get<std::string>().rfind("kon " + home.path("app/server-data").string() + " niet aanmaken: ", 0),
      0u);
  EXPECT_FALSE(fs::exists(home.path("engine-runs.jsonl")));
  EXPECT_TRUE(tools.runs("cmd").empty());
}

// A server that never answers healthily: 45 probes, each followed by a pause of 1 s on the clock.
TEST_F(ServerInstall, GivesUpAfterFortyFiveProbesAndNamesEveryFailedStep) {
  server.server().route("GET", "/api/health", kit::scripted_reply::text(503, "busy"));
  // The firewall step fails too, to show that the final error names each failed step, joined by a
  // dot, and leaves out the registration that succeeded.
  tools.script("cmd", std::vector<kit::standin_reply>{{0, "", "", 0, ""}, {1, "", "", 0, ""}});
  const auto started = std::chrono::steady_clock::now();
  auto answer = install(args());
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(answer);
  EXPECT_EQ(
      answer.error(),
      "De server startte niet. Firewall-regel voor poort " + std::to_string(server.server().port()) +
          ": niet gelukt: voeg de regel zelf toe in Windows Defender Firewall · Eerste gezondheidscheck: de server "
          "antwoordde niet binnen 45 seconden — kijk in server.log");
  // Each probe opens a connection of its own; the server may count the last ones a moment later.
  EXPECT_TRUE(kit::wait_for([&] { return server.server().connections() >= 45; }, 10s));
  EXPECT_EQ(server.server().connections(), 45u);
  // At twenty times speed the 45 pauses of 1 s take 2.25 s of real time. Less would mean that
  // pauses were skipped.
  EXPECT_GE(took, 45 * app.clock().real(1s));
  // The gate is not tried once the health check has failed.
  EXPECT_TRUE(server.server().requests_to("/api/v1/network/policy").empty());
}

TEST_F(ServerInstall, ThePinRefusesAnotherCertificateAPlainServerAndAnEmptyPort) {
  InstallArgs other = args();
  // The install still uses the first server's certificate files, so the pin belongs to that server
  // while the port leads to this one.
  kit::fake_team_server impostor;  // another certificate
  other.port = impostor.server().port();
  auto answer = install(other);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "De server startte niet. Eerste gezondheidscheck: de server antwoordde niet binnen 45 seconden — kijk in "
            "server.log");
  EXPECT_TRUE(kit::wait_for([&] { return impostor.server().connections() >= 45; }, 10s));
  EXPECT_EQ(impostor.server().connections(), 45u);
  EXPECT_GT(impostor.server().failed_handshakes(), 0u);
  // The connection breaks off during the handshake, so no request reaches a server with the wrong
  // certificate.
  EXPECT_TRUE(impostor.server().requests().empty());

  // Speaks without TLS and would report itself healthy if asked, but the install must not fall
  // back to plain HTTP. It therefore never sees a complete request.
  kit::loopback_server plain;
  plain.route("GET", "/api/health", kit::scripted_reply::json(200, {{"status", "ok"}}));
  other.port = plain.port();
  EXPECT_FALSE(install(other));
  EXPECT_TRUE(plain.requests().empty());

  unsigned short free_port = 0;
  {
    // Borrows a port from the system and gives it back at the end of the block, leaving a number
    // on which nothing of the test listens.
    kit::loopback_server gone;
    free_port = gone.port();
  }
  other.port = free_port;
  EXPECT_FALSE(install(other));
}

}  // namespace
}  // namespace tovane::service

namespace tovane::service {
namespace {

TEST(LanAddress, IsTheLocalAddressTowardsTheTargetOrNothing) {
  // Towards a loopback target the local end is loopback as well, so the result does not depend on
  // the machine's network. Text that is no address gives an empty result.
  EXPECT_EQ(local_lan_address({"127.0.0.1", 9}), "127.0.0.1");
  EXPECT_FALSE(local_lan_address({"not an address", 80}));
}

}  // namespace
}  // namespace tovane::service
