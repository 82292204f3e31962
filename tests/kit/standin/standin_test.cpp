#include "standin/standin.hpp"

#include <gtest/gtest.h>

#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "home/temp_home.hpp"

extern char** environ;

namespace tovane::kit {
namespace {

struct ran {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs a program found on PATH with the arguments; stdout and stderr go to files, read afterwards.
ran run(const temp_home& home, std::vector<std::string> args) {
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
  EXPECT_EQ(runs[0]["argv"], json::value::parse(R"(["schtasks","/Query","/TN","Tovane Server"])"));
  EXPECT_EQ(runs[0]["env"]["TOVANE_MARK"], "m1");
  EXPECT_FALSE(runs[0]["cwd"].get<std::string>().empty());
  EXPECT_EQ(sb.runs("netsh").size(), 1u);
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
  EXPECT_TRUE(sb.runs("hostname").empty());
}

}  // namespace
}  // namespace tovane::kit
