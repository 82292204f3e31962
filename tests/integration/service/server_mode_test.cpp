/*
 * Installs a team server against simulated Windows tools and then checks the result from three
 * sides: the answer of install_server, the command lines the tools recorded, and the running
 * process itself over pinned HTTPS. The fingerprint in the install answer is the key to the last
 * of these, since pinned_get builds its client from it. The tools keep one growing record per
 * test, so exact run counts hold only at the point where they are checked; a later uninstall adds
 * to them. The failure test swaps in its own app and scripts PowerShell to decline, then removes
 * it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include <signal.h>

#include "common/wait_for.hpp"
#include "hub/pin_verifier.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "net/http_client.hpp"
#include "net/run_sync.hpp"
#include "service/server_data_dir.hpp"
#include "service/server_task.hpp"
#include "service/service_status.hpp"
#include "service/service_uninstall.hpp"
#include "service/system_command.hpp"
#include "simulated_install_test.hpp"

namespace tovane::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts at index 1 because argv[0] is the program itself: a run recorded as cmd, /c, x gives
// {"/c", "x"}. Index 2 of the result is therefore argv[3].
std::vector<std::string> args_of(const json::value& run) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < run["argv"].size(); ++i) out.push_back(run["argv"][i].get<std::string>());
  return out;
}

// Every Windows tool of the install is a simulating stand-in; the engine is the stand-in engine.
class ServerMode : public simulated_install_test {
 protected:
  // A GET through a client pinned to the fingerprint; the status, or 0 when no answer came.
  unsigned pinned_get(const std::string& fp, const std::string& path, std::string* body = nullptr) {
    auto client = hub::build_pinned_client(fp, std::chrono::seconds(4));
    // A client that cannot be built and a failed fetch both give 0. A test that expects 0 should
    // first have seen 200 with the same fingerprint, as the install test does.
    if (!client) return 0;
    auto reply = kit::run_sync(app.executor(),
                               net::fetch(app.executor(), client->request("GET", "https://127.0.0.1:8443" + path)));
    if (!reply) return 0;
    if (body) *body = reply->body;
    return reply->status;
  }

  // The words schtasks and netsh were given: the task that runs the start script as the installing
  // user without a stored password, its first start, and the firewall rule for the server's port.
  void expect_task_and_rule_words(const std::string& script) {
    const auto schtasks = tools.runs("schtasks");
    // Exactly two runs, so this helper has to be called before anything else uses schtasks, such
    // as the uninstall with its /Delete. A failed ASSERT leaves only this helper; the calling test
    // goes on.
    ASSERT_EQ(schtasks.size(), 2u);
    // The script path carries its own quotes inside the /TR word, so that the scheduler still sees
    // one program when the path holds a space.
    EXPECT_EQ(args_of(schtasks[0]),
              (std::vector<std::string>{"/Create", "/TN", "TovaneServer", "/SC", "ONSTART", "/RU",
                                        *installing_account(), "/NP", "/F", "/TR", "\"" + script + "\""}));
    EXPECT_EQ(args_of(schtasks[1]), (std::vector<std::string>{"/Run", "/TN", "TovaneServer"}));
    const auto netsh = tools.runs("netsh");
    ASSERT_EQ(netsh.size(), 1u);
    EXPECT_EQ(args_of(netsh[0]),
              (std::vector<std::string>{"advfirewall", "firewall", "add", "rule", "name=Tovane", "dir=in",
                                        "action=allow", "protocol=TCP", "localport=8443", "remoteip=LocalSubnet"}));
  }
};

TEST_F(ServerMode, InstallsARealServerThatStatusSeesAndRemovalEnds) {
  kit::write_text(home.app_dir() / "config.json", "{\n  \"managed_engine\": false\n}");
  kit::write_text(home.app_dir() / "hub-keys.json", "{\"me-1\":\"sealed\"}");
  // Both files are compared as text at the end, so even a rewrite that keeps the values but
  // changes the spacing would be noticed.
  const auto config_before = kit::read_text(home.app_dir() / "config.json");
  const auto keys_before = kit::read_text(home.app_dir() / "hub-keys.json");
  EXPECT_EQ(service_status()["configured"], false);

  auto answer = install(team_args(), server_data_dir());
  ASSERT_TRUE(answer) << answer.error();
  const std::string fp = (*answer)["cert_fp"];
  EXPECT_EQ(fp.size(), 64u);
  // Without a default route there is no LAN address to report, and the field is present as null
  // instead of being left out. The default-route test below covers the other case.
  EXPECT_EQ(json::write_compact((*answer)["lan_url"]), "null") << "only the loopback interface";
  EXPECT_EQ((*answer)["url"], "https://127.0.0.1:8443");
  EXPECT_EQ((*answer).size(), 6u);
  for (const auto& step : (*answer)["steps"]) EXPECT_TRUE(step["ok"].get<bool>()) << json::write_compact(step);

  // The scheduler runs the start script, which runs the engine as the HTTPS server.
  const int pid = tools.task_pid("TovaneServer");
  // The pid must be positive before it is used below: kill with pid 0 addresses the caller's own
  // process group, and with -1 every process it may signal, so the check for an ended server would
  // mean nothing.
  ASSERT_GT(pid, 0);
  std::string log_text;
  ASSERT_EQ(pinned_get(fp, "/__fake/log", &log_text), 200u);
  auto log = json::parse_strict(log_text);
  ASSERT_TRUE(log);
  bool gate_seen = false;
  for (const auto& entry : *log) {
    // This assigns and does not accumulate, so the last policy PUT decides: a closed gate that is
    // opened again later would fail the test. The body is compared as raw text, spacing included.
    if (entry["method"] == "PUT" && entry["path"] == "/api/v1/network/policy")
      gate_seen = entry["body"] == R"({"gate":"closed"})";
  }
  EXPECT_TRUE(gate_seen) << log_text;
  const auto server_log = kit::read_text(server_data_dir() / "server.log");
  EXPECT_NE(server_log.find("engine stand-in: standard output"), std::string::npos) << server_log;
  EXPECT_NE(server_log.find("listening 8443"), std::string::npos) << server_log;

  // The task and the firewall rule; PowerShell carried each line.
  expect_task_and_rule_words((server_data_dir() / "start-server.cmd").string());
  // Three tool runs (two of schtasks, one of netsh) came out of two PowerShell launches, so two of
  // them share one command line.
  EXPECT_EQ(tools.runs("powershell").size(), 2u);

  EXPECT_EQ(service_status()["configured"], true);
  auto removal = kit::run_sync(app.executor(), service_uninstall(app));
  // The whole answer is compared, which also pins that removing the task is the one step reported
  // and that the data directory stays.
  EXPECT_EQ(json::write_compact(removal),
            R"({"data_kept":true,"steps":[{"detail":"","label":"Taak TovaneServer verwijderd","ok":true}]})");
  // Signal 0 delivers nothing and only asks whether the pid exists. A process that has ended but
  // was not yet reaped still counts as existing, hence the polling.
  EXPECT_TRUE(kit::wait_for([&] { return ::kill(pid, 0) != 0; }, 20s)) << "the server process still runs";
  EXPECT_EQ(pinned_get(fp, "/api/health"), 0u);
  // Still configured after the removal: the status follows the data that was kept, not the
  // scheduled task.
  EXPECT_EQ(service_status()["configured"], true);
  EXPECT_EQ(args_of(tools.runs("schtasks").back()), (std::vector<std::string>{"/Delete", "/TN", "TovaneServer", "/F"}));
  EXPECT_EQ(kit::read_text(home.app_dir() / "config.json"), config_before);
  EXPECT_EQ(kit::read_text(home.app_dir() / "hub-keys.json"), keys_before);
}

// The path goes through two kinds of quoting, each with its own doubling. PowerShell accepts the
// curly quote U+2019 as a single quote, so it is doubled inside a quoted string; a batch file
// expands percent signs, so a literal one is written twice. The literal is split before "clock"
// because c is a hex digit and would otherwise extend the \x99 escape.
TEST_F(ServerMode, APercentAndACurlyQuoteInTheDataPathReachTheServerIntact) {
  // clang-format off
  const fs::path data = home.path("100%o\xE2\x80\x99" "clock/server-data");
  // clang-format on
  auto answer = install(team_args(), data);
  ASSERT_TRUE(answer) << answer.error();
  const auto ps = tools.runs("powershell");
  ASSERT_FALSE(ps.empty());
  // clang-format off
  EXPECT_NE(args_of(ps[0])[2].find("100%o\xE2\x80\x99\xE2\x80\x99" "clock"), std::string::npos) << args_of(ps[0])[2];
  // The script has the percent sign doubled but the curly quote single, since the quote means
  // nothing special to cmd.
  EXPECT_NE(kit::read_text(data / "start-server.cmd").find("100%%o\xE2\x80\x99" "clock"), std::string::npos);
  // clang-format on
  // The server found its certificate through the un-doubled path: the pinned health check passed.
  EXPECT_EQ(pinned_get((*answer)["cert_fp"], "/api/health"), 200u);
}

TEST_F(ServerMode, DirectRunsGoThroughCmdAlone) {
  const fs::path data = home.path("direct/server-data");
  auto answer = install(team_args(false), data);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(tools.runs("powershell").empty());
  const std::string script = (data / "start-server.cmd").string();
  const std::string rule_line =
      "netsh advfirewall firewall add rule name=Tovane dir=in action=allow protocol=TCP localport=8443 "
      "remoteip=LocalSubnet";
  const auto cmd = tools.runs("cmd");
  // At least two and not exactly two, because other cmd runs may be recorded as well. The task
  // line must come first, while the firewall line is searched for among all runs.
  ASSERT_GE(cmd.size(), 2u);
  EXPECT_EQ(args_of(cmd[0]), (std::vector<std::string>{"/c", *task_command_line(installing_account(), script)}));
  bool rule_run = false;
  for (const auto& run : cmd) rule_run = rule_run || args_of(run) == std::vector<std::string>{"/c", rule_line};
  EXPECT_TRUE(rule_run);
  // cmd hands schtasks and netsh the same words as the elevated runs do.
  expect_task_and_rule_words(script);
}

TEST_F(ServerMode, TheLanAddressIsThatOfTheDefaultRoute) {
  // A veth pair inside the private namespace (this kernel has no dummy links): whatever is sent
  // over the default route stays in the namespace; the probe sends nothing anyway.
  ASSERT_EQ(std::system("ip link add tovane0 type veth peer name tovane1 && ip addr add 10.77.0.2/24 dev tovane0 && "
                        "ip link set tovane0 up && ip link set tovane1 up && ip route add default dev tovane0"),
            0);
  auto answer = install(team_args(), home.path("lan/server-data"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["lan_url"], "https://10.77.0.2:8443");
}

TEST_F(ServerMode, ADeclinedPromptOrNoPowerShellFailsBothSystemStepsAndTheStart) {
  kit::test_app fast(200.0);
  kit::standin_reply decline;
  decline.simulate = "decline";
  tools.script("powershell", decline);
  // Calls install_server directly because the fixture's install() is bound to the fixture's own
  // app.
  auto answer = kit::run_sync(
      fast.executor(),
      install_server(fast, team_args(), {kit::engine_standin_program(), home.path("d1/server-data"), {}}));
  ASSERT_FALSE(answer);
  // One message joins all three failures, which shows that a failed task does not cut the install
  // short: the firewall rule and the health check are still attempted and reported.
  EXPECT_EQ(
      answer.error(),
      "De server startte niet. Tovane Server als dienst registreren: de taak kon niet worden aangemaakt "
      "(beheerdersrechten nodig) · Firewall-regel voor poort 8443: niet gelukt: voeg de regel zelf toe in Windows "
      "Defender Firewall · Eerste gezondheidscheck: de server antwoordde niet binnen 45 seconden — kijk in server.log");
  // A declined prompt must not lead to a second try through plain cmd, which is the route for
  // installs without elevation.
  EXPECT_TRUE(tools.runs("cmd").empty());
  EXPECT_TRUE(tools.runs("schtasks").empty());

  // Now the program itself is gone instead of declining. A fresh data directory keeps the first
  // attempt's files out of the second.
  fs::remove(tools.bin_dir() / "powershell");
  answer = kit::run_sync(
      fast.executor(),
      install_server(fast, team_args(), {kit::engine_standin_program(), home.path("d2/server-data"), {}}));
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().get<std::string>().find("Tovane Server als dienst registreren: de taak kon niet"),
            std::string::npos);
  // The record was never cleared, so this covers both attempts.
  EXPECT_TRUE(tools.runs("schtasks").empty());
}

}  // namespace
}  // namespace tovane::service
