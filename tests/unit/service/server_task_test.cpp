#include <gtest/gtest.h>

#include "app/test_app.hpp"
#include "home/temp_home.hpp"
#include "net/run_sync.hpp"
#include "service/server_task.hpp"
#include "service/system_command.hpp"
#include "standin_tools_test.hpp"

namespace tovane::service {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> args_of(const json::value& run) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < run["argv"].size(); ++i) out.push_back(run["argv"][i].get<std::string>());
  return out;
}

// Fills InstallArgs by position, so a reordered field there can shift values without a compile
// error. Tests vary the node name, port, scope and elevation; the other four values stay fixed.
InstallArgs install_args(std::string name, std::uint16_t port, std::string scope, bool elevate) {
  return {std::move(name), port, std::move(scope), "self", std::nullopt, std::nullopt, true, elevate};
}

// Recording stand-ins of cmd and powershell first on PATH, no SystemRoot.
class ServerTask : public standin_tools_test {
 protected:
  ServerTask() : standin_tools_test({"cmd", "powershell"}) {}
  kit::test_app app;
};

// PowerShell also accepts the curly quotes U+2018 to U+201B as single quotes, so one of them left
// undoubled would end the quoted argument early; a double quote needs no change. The literals are
// split after the \x escapes because c, d, e and f would otherwise be read as further hex digits.
TEST(SystemCommand, DoublesEveryKindOfSingleQuoteForPowerShell) {
  // clang-format off
  EXPECT_EQ(double_single_quotes("a'b\xE2\x80\x98" "c\xE2\x80\x99" "d\xE2\x80\x9A" "e\xE2\x80\x9B" "f\"g"),
            "a''b\xE2\x80\x98\xE2\x80\x98" "c\xE2\x80\x99\xE2\x80\x99" "d\xE2\x80\x9A\xE2\x80\x9A"
            "e\xE2\x80\x9B\xE2\x80\x9B" "f\"g");
  // clang-format on
  EXPECT_EQ(elevation_script("x & y"),
            "Start-Process cmd -ArgumentList '/c x & y' -Verb RunAs -WindowStyle Hidden -Wait");
  const auto direct = system_command("x", false);
  EXPECT_EQ(direct.program, "cmd");
  EXPECT_EQ(direct.args, (std::vector<std::string>{"/c", "x"}));
  // The apostrophe is doubled because the command sits inside a single-quoted PowerShell string,
  // which turns it''s back into it's before cmd sees it.
  const auto elevated = system_command("it's", true);
  EXPECT_EQ(elevated.program, "powershell");
  EXPECT_EQ(elevated.args, (std::vector<std::string>{
                               "-NoProfile", "-Command",
                               "Start-Process cmd -ArgumentList '/c it''s' -Verb RunAs -WindowStyle Hidden -Wait"}));
}

TEST(TaskCommandLine, RunsAsTheInstallingUserWithoutAStoredPassword) {
  // /F replaces a task of the same name, so registering again does not fail on the existing one.
  // The script path stands between backslash-quote pairs, the account between plain quotes.
  EXPECT_EQ(*task_command_line(std::string("ann"), "/d/start-server.cmd"),
            "schtasks /Create /TN TovaneServer /SC ONSTART /RU \"ann\" /NP /F /TR \\\"/d/start-server.cmd\\\" & "
            "schtasks /Run /TN TovaneServer");
  // A missing or empty account, or one holding a double quote or a control character, gives no
  // line at all: a quote, for instance, would end the quoted /RU value early.
  for (const auto& bad : std::vector<std::optional<std::string>>{std::nullopt, "", "a\"b", "a\tb", "a\x7f"}) {
    auto line = task_command_line(bad, "/d/start-server.cmd");
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error(), task_failed_detail);
  }
  const auto account = installing_account();
  ASSERT_TRUE(account);
  EXPECT_FALSE(account->empty());
}

TEST(FirewallCommandLine, AdmitsTheLocalSubnetOnlyForScopeLan) {
  struct row {
    std::string scope, remote;
  };
  // The comparison is case-sensitive: LAN is not lan and so gets Any, like all.
  for (const auto& r : std::vector<row>{{"lan", "LocalSubnet"}, {"all", "Any"}, {"LAN", "Any"}}) {
    SCOPED_TRACE(r.scope);
    EXPECT_EQ(
        firewall_command_line(install_args("T", 1024, r.scope, true)),
        "netsh advfirewall firewall add rule name=Tovane dir=in action=allow protocol=TCP localport=1024 remoteip=" +
            r.remote);
  }
}

TEST(StartScript, HasSixCrlfLinesWithPercentDoubledAndTheNameFiltered) {
  // clang-format off
  const auto text = start_script_text("/res/100%/tovane-engine.exe", {}, install_args(" a%b\"c&d<e>f^g|h é ", 8443, "lan", true),
                                      "/data/100%o\xE2\x80\x99" "clock");
  // Percent signs in paths are doubled because a batch file reads %% as one literal percent. The
  // node name instead loses % " & < > ^ and |, while its outer spaces and the é stay.
  EXPECT_EQ(text,
            "@echo off\r\n"
            "set TOVANE_AUTH_MODE=hub\r\n"
            "set \"TOVANE_DATA=/data/100%%o\xE2\x80\x99" "clock\"\r\n"
            "set TOVANE_PORT=8443\r\n"
            "set \"TOVANE_NODE_NAME= abcdefgh é \"\r\n"
            "\"/res/100%%/tovane-engine.exe\" >> \"/data/100%%o\xE2\x80\x99" "clock\\server.log\" 2>&1\r\n");
  // clang-format on
  const auto with_args = start_script_text("/e", {"--x", "a b"}, install_args("T", 1024, "all", true), "/d");
  // The search starts at size - 3, just before the closing line break at size - 2, so it finds the
  // break before the last line; + 2 skips that break.
  EXPECT_EQ(with_args.substr(with_args.rfind("\r\n", with_args.size() - 3) + 2),
            "\"/e\" \"--x\" \"a b\" >> \"/d\\server.log\" 2>&1\r\n");
}

TEST_F(ServerTask, RecordsTheExactLinesDirectlyAndElevatedForAHostileDataPath) {
  // clang-format off
  const fs::path data = home.path("App Data/it's \xE2\x80\x99" "100% & co/server-data");
  // clang-format on
  fs::create_directories(data);
  const std::string account = *installing_account();
  // Written out by hand with the raw path: the percent sign is not doubled here, as it is inside
  // the script, and the apostrophes change only once PowerShell is involved.
  const std::string task_line = "schtasks /Create /TN TovaneServer /SC ONSTART /RU \"" + account +
                                "\" /NP /F /TR \\\"" + (data / "start-server.cmd").string() +
                                "\\\" & schtasks /Run /TN TovaneServer";
  const std::string rule_line =
      "netsh advfirewall firewall add rule name=Tovane dir=in action=allow protocol=TCP localport=8443 "
      "remoteip=LocalSubnet";

  auto steps = kit::run_sync(app.executor(), register_server_task(app, "/res/tovane-engine.exe", {},
                                                                  install_args("Team", 8443, "lan", false), data));
  auto rule = kit::run_sync(app.executor(), add_firewall_rule(app, install_args("Team", 8443, "lan", false)));
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].label, task_label);
  EXPECT_EQ(steps[0].detail, task_ok_detail);
  EXPECT_TRUE(steps[0].ok);
  EXPECT_EQ(rule.label, "Firewall-regel voor poort 8443");
  EXPECT_EQ(rule.detail, firewall_ok_detail);
  EXPECT_TRUE(rule.ok);
  auto cmd_runs = tools.runs("cmd");
  ASSERT_EQ(cmd_runs.size(), 2u);
  EXPECT_EQ(args_of(cmd_runs[0]), (std::vector<std::string>{"/c", task_line}));
  EXPECT_EQ(args_of(cmd_runs[1]), (std::vector<std::string>{"/c", rule_line}));
  EXPECT_TRUE(tools.runs("powershell").empty());

  (void)kit::run_sync(app.executor(), register_server_task(app, "/res/tovane-engine.exe", {},
                                                           install_args("Team", 8443, "lan", true), data));
  (void)kit::run_sync(app.executor(), add_firewall_rule(app, install_args("Team", 8443, "lan", true)));
  auto ps_runs = tools.runs("powershell");
  ASSERT_EQ(ps_runs.size(), 2u);
  EXPECT_EQ(args_of(ps_runs[0]),
            (std::vector<std::string>{"-NoProfile", "-Command",
                                      "Start-Process cmd -ArgumentList '/c " + double_single_quotes(task_line) +
                                          "' -Verb RunAs -WindowStyle Hidden -Wait"}));
  // clang-format off
  EXPECT_NE(args_of(ps_runs[0])[2].find("it''s \xE2\x80\x99\xE2\x80\x99" "100% & co"), std::string::npos);
  // clang-format on
  EXPECT_EQ(args_of(ps_runs[1]), (std::vector<std::string>{"-NoProfile", "-Command",
                                                           "Start-Process cmd -ArgumentList '/c " + rule_line +
                                                               "' -Verb RunAs -WindowStyle Hidden -Wait"}));
  EXPECT_EQ(tools.runs("cmd").size(), 2u);
  EXPECT_EQ(kit::read_text(data / "start-server.cmd"),
            start_script_text("/res/tovane-engine.exe", {}, install_args("Team", 8443, "lan", true), data));
}

TEST_F(ServerTask, FailedToolsGiveTheFixedDetailsAndAnUnwritableScriptRunsNothing) {
  const fs::path data = home.path("server-data");
  fs::create_directories(data);
  // The failing tool's reply carries text of its own, and the steps below must still show the
  // fixed details.
  tools.script("cmd", kit::standin_reply{1, "text", "more", 0, ""});
  auto steps =
      kit::run_sync(app.executor(), register_server_task(app, "/e", {}, install_args("T", 8443, "all", false), data));
  auto rule = kit::run_sync(app.executor(), add_firewall_rule(app, install_args("T", 8443, "all", false)));
  EXPECT_EQ(steps[0].detail, task_failed_detail);
  EXPECT_FALSE(steps[0].ok);
  EXPECT_EQ(rule.detail, firewall_failed_detail);
  EXPECT_FALSE(rule.ok);

  // No PowerShell on the machine.
  fs::remove(tools.bin_dir() / "powershell");
  EXPECT_FALSE(kit::run_sync(app.executor(), add_firewall_rule(app, install_args("T", 8443, "all", true))).ok);

  // "start-server.cmd" is a folder: the write error's text, and no tool starts.
  const auto before = tools.runs("cmd").size();
  fs::remove(data / "start-server.cmd");
  fs::create_directories(data / "start-server.cmd");
  steps =
      kit::run_sync(app.executor(), register_server_task(app, "/e", {}, install_args("T", 8443, "all", false), data));
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_FALSE(steps[0].ok);
  // Just the fixed part of the error text is matched, since the message and number can differ by
  // platform.
  EXPECT_NE(steps[0].detail.find(" (os error "), std::string::npos) << steps[0].detail;
  // An unchanged count shows that the script is written before the scheduler is called, and that a
  // failed write ends the registration.
  EXPECT_EQ(tools.runs("cmd").size(), before);
}

}  // namespace
}  // namespace tovane::service
