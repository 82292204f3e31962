#include "standin/standin.hpp"

#include <gtest/gtest.h>

#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <signal.h>

#include "common/wait_for.hpp"
#include "home/temp_home.hpp"
#include "standin/simulations.hpp"

extern char** environ;

namespace tovane::kit {
namespace {

// An exit code of -1 means that the program could not be spawned or was ended by a signal.
struct ran {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs a program found on PATH with the arguments; stdout and stderr go to files, read afterwards.
ran run(const temp_home& home, std::vector<std::string> args) {
  // Both files are truncated at each run, so a result never holds output of the run before.
  const auto out_path = home.path("out.txt");
  const auto err_path = home.path("err.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // The name is looked up on this process's own PATH and the child gets the current environment,
  // so tests change both before calling.
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {};
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(out_path), read_text(err_path)};
}

TEST(Standin, RecordsEachRunAndAnswersScriptedRepliesInOrder) {
  temp_home home;
  standin sb(home.path("standin"));
  sb.install({"schtasks", "netsh", "tar.exe"});
  home.set_env("PATH", sb.path_with_bin());
  home.set_env("TOVANE_MARK", "m1");

  // Two replies for three runs, so the third shows that the last one repeats.
  sb.script("schtasks", std::vector<standin_reply>{{.exit_code = 1, .out = "first\n", .err = "oops"},
                                                   {.exit_code = 0, .out = "second"}});
  const ran first = run(home, {"schtasks", "/Query", "/TN", "Tovane Server"});
  EXPECT_EQ(first.exit_code, 1);
  EXPECT_EQ(first.out, "first\n");
  EXPECT_EQ(first.err, "oops");
  const ran second = run(home, {"schtasks", "/Run"});
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out, "second");
  EXPECT_EQ(run(home, {"schtasks"}).out, "second") << "the last reply repeats";

  // Unscripted tools succeed silently.
  const ran quiet = run(home, {"netsh", "advfirewall"});
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.out, "");

  const auto runs = sb.runs("schtasks");
  ASSERT_EQ(runs.size(), 3u);
  // The logged argv starts with the tool's name as the caller typed it, and an argument with a
  // space stays one element.
  EXPECT_EQ(runs[0]["argv"], json::value::parse(R"(["schtasks","/Query","/TN","Tovane Server"])"));
  EXPECT_EQ(runs[0]["env"]["TOVANE_MARK"], "m1");
  EXPECT_FALSE(runs[0]["cwd"].get<std::string>().empty());
  EXPECT_EQ(sb.runs("netsh").size(), 1u);
  // Installed but not run, so it has no entry although the tools share one log.
  EXPECT_TRUE(sb.runs("tar.exe").empty());
}

TEST(Standin, ExecsARealProgramWithTheSameArguments) {
  temp_home home;
  standin sb(home.path("standin"));
  sb.install({"tar.exe"});
  home.set_env("PATH", sb.path_with_bin());
  sb.script("tar.exe", standin_reply{.exec = "echo"});
  const ran echoed = run(home, {"tar.exe", "-xf", "a b.zip"});
  EXPECT_EQ(echoed.exit_code, 0);
  EXPECT_EQ(echoed.out, "-xf a b.zip\n");
  EXPECT_EQ(sb.runs("tar.exe").size(), 1u);
}

TEST(Standin, LogsWhereTheEnvironmentSays) {
  temp_home home;
  standin sb(home.path("standin"));
  sb.install({"hostname"});
  home.set_env("PATH", sb.path_with_bin());
  home.set_env("TOVANE_STANDIN_LOG", home.path("elsewhere.jsonl").string());
  sb.script("hostname", standin_reply{.out = "DESK-1\r\n"});
  EXPECT_EQ(run(home, {"hostname"}).out, "DESK-1\r\n");
  EXPECT_NE(read_text(home.path("elsewhere.jsonl")).find("\"tool\":\"hostname\""), std::string::npos);
  // runs() reads the folder's default log, which stays empty when the variable names another file.
  EXPECT_TRUE(sb.runs("hostname").empty());
}

TEST(StandinSimulation, SplitsLinesByTheWindowsRules) {
  struct row {
    std::string line;
    std::vector<std::string> args;
  };
  // The rows cover blanks, quoting, escaped quotes, an even count of backslashes before a quote, a
  // doubled quote, an empty argument and a blank line. In the /TR row the escaped quotes are
  // literal, so the space between them still splits.
  const std::vector<row> rows = {
      {"a b\tc", {"a", "b", "c"}},
      {"\"a b\" c", {"a b", "c"}},
      {"/TR \\\"C:\\x y\\s.cmd\\\"", {"/TR", "\"C:\\x", "y\\s.cmd\""}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"\"\"", {""}},
      {"  ", {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(sim::split_windows_arguments(r.line), r.args);
  }
  // For cmd a backslash does not escape a quote, so the "&" in the second part counts as quoted
  // and does not split.
  EXPECT_EQ(sim::split_commands("a /RU \"x&y\" & b \\\"p&q\\\" &c"),
            (std::vector<std::string>{"a /RU \"x&y\"", "b \\\"p&q\\\"", "c"}));
  std::string line;
  EXPECT_TRUE(sim::unwrap_elevation(
      "Start-Process cmd -ArgumentList '/c it''s \xE2\x80\x99\xE2\x80\x99' -Verb RunAs -WindowStyle Hidden -Wait",
      line));
  // Each doubled quote comes out as one of its own kind, the typographic one included.
  EXPECT_EQ(line, "it's \xE2\x80\x99");
  EXPECT_FALSE(
      sim::unwrap_elevation("Start-Process cmd -ArgumentList '/c it's' -Verb RunAs -WindowStyle Hidden -Wait", line));
  // The head matches but the tail is incomplete, so the form is refused.
  EXPECT_FALSE(sim::unwrap_elevation("Start-Process cmd -ArgumentList '/c x' -Verb RunAs", line));
}

// The scheduler really starts a task's script as a detached process, ends it and starts it anew.
TEST(StandinSimulation, TheSchedulerStartsEndsAndRestartsATask) {
  temp_home home;
  pid_t first = 0;
  {
    standin sb(home.path("standin"));
    sb.install({"schtasks", "cmd", "powershell"});
    sb.simulate({"schtasks", "cmd", "powershell"});
    home.set_env("PATH", sb.path_with_bin());
    home.set_env("TOVANE_MARK", "m1");
    const auto dir = home.path("task");
    // The script mixes a doubled percent sign, a variable of its own, one from the environment and
    // a backslash in the output path. "exec sleep" keeps the task alive long enough to be probed
    // and ended.
    write_text(dir / "start.cmd",
               "@echo off\r\nset \"GREETING=100%% ready\"\r\n"
               "\"/bin/sh\" \"-c\" \"echo started %GREETING% %TOVANE_MARK%; exec sleep 600\" >> \"" +
                   dir.string() + "\\task.log\" 2>&1\r\n");
    EXPECT_EQ(run(home, {"schtasks", "/Create", "/TN", "T", "/SC", "ONSTART", "/RU", "me", "/NP", "/F", "/TR",
                         "\"" + (dir / "start.cmd").string() + "\""})
                  .exit_code,
              0);
    // Creating a task does not start it.
    EXPECT_EQ(sb.task_pid("T"), 0);
    EXPECT_EQ(run(home, {"schtasks", "/Run", "/TN", "T"}).exit_code, 0);
    first = sb.task_pid("T");
    ASSERT_GT(first, 0);
    EXPECT_TRUE(
        wait_for([&] { return read_text(dir / "task.log") == "started 100% ready m1\n"; }, std::chrono::seconds(20)))
        << read_text(dir / "task.log");
    // Detached: the task's own output goes to the null device, not to the caller's.
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(first) + "/fd/1"), "/dev/null");
    EXPECT_EQ(run(home, {"schtasks", "/Run", "/TN", "T"}).exit_code, 0);
    EXPECT_EQ(sb.task_pid("T"), first) << "a running task is not started twice";

    EXPECT_EQ(run(home, {"schtasks", "/End", "/TN", "T"}).exit_code, 0);
    // kill with signal 0 succeeds until the ended process has been reaped, so its disappearance is
    // awaited.
    EXPECT_TRUE(wait_for([&] { return ::kill(first, 0) != 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(run(home, {"schtasks", "/End", "/TN", "T"}).exit_code, 1) << "nothing runs";
    EXPECT_EQ(run(home, {"schtasks", "/Run", "/TN", "T"}).exit_code, 0);
    const pid_t second = sb.task_pid("T");
    EXPECT_GT(second, 0);
    // The second run is a new process, and since its output is appended the log then holds the
    // greeting twice.
    EXPECT_NE(second, first);
    EXPECT_TRUE(
        wait_for([&] { return read_text(dir / "task.log") == "started 100% ready m1\nstarted 100% ready m1\n"; },
                 std::chrono::seconds(20)));

    // Through an elevated line, as the removal runs it.
    const std::string removal =
        "Start-Process cmd -ArgumentList '/c schtasks /End /TN T & schtasks /Delete /TN T /F' -Verb RunAs -WindowStyle "
        "Hidden -Wait";
    // The line ends the task before deleting it, because deleting only drops the table entry and
    // would leave the process running.
    EXPECT_EQ(run(home, {"powershell", "-NoProfile", "-Command", removal}).exit_code, 0);
    EXPECT_TRUE(wait_for([&] { return ::kill(second, 0) != 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(run(home, {"schtasks", "/Run", "/TN", "T"}).exit_code, 1) << "the task was deleted";
    // Two for the task's two real starts and one for the elevated line; the /Run on a running task
    // started no cmd.
    EXPECT_EQ(sb.runs("cmd").size(), 3u);

    // A declined prompt runs nothing; another script is refused.
    standin_reply decline;
    decline.simulate = "decline";
    sb.script("powershell", decline);
    EXPECT_EQ(run(home, {"powershell", "-NoProfile", "-Command", removal}).exit_code, 1);
    // The count is unchanged, so the declined prompt did not reach cmd.
    EXPECT_EQ(sb.runs("cmd").size(), 3u);
    sb.simulate({"powershell"});
    EXPECT_EQ(run(home, {"powershell", "-NoProfile", "-Command", "Get-Process"}).exit_code, 1);

    // The teardown ends what the scheduler started.
    EXPECT_EQ(run(home, {"schtasks", "/Create", "/TN", "U", "/F", "/TR", "\"" + (dir / "start.cmd").string() + "\""})
                  .exit_code,
              0);
    EXPECT_EQ(run(home, {"schtasks", "/Run", "/TN", "U"}).exit_code, 0);
    // Reuses the outer variable, so the check after the block watches this task.
    first = sb.task_pid("U");
    ASSERT_GT(first, 0);
  }
  // No /End was sent for this task, so its end shows that the destructor killed the recorded
  // process group.
  EXPECT_TRUE(wait_for([&] { return ::kill(first, 0) != 0; }, std::chrono::seconds(20)));
}

TEST(StandinSimulation, CmdRefusesStartScriptLinesItDoesNotKnow) {
  temp_home home;
  standin sb(home.path("standin"));
  sb.install({"cmd"});
  sb.simulate({"cmd"});
  home.set_env("PATH", sb.path_with_bin());
  // The first line is accepted and the second is not, so the error has to name the second one.
  write_text(home.path("bad.cmd"), "@echo off\r\nif exist x goto y\r\n");
  const ran bad = run(home, {"cmd", "/c", "\"" + home.path("bad.cmd").string() + "\""});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("if exist x goto y"), std::string::npos);
  // A bare name that is not in bin answers 127, the simulation's code for an unknown command.
  EXPECT_EQ(run(home, {"cmd", "/c", "nosuchtool /x"}).exit_code, 127);
}

}  // namespace
}  // namespace tovane::kit
