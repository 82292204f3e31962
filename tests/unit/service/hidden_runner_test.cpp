/*
 * Checks how a helper tool is found and run without a window, using small shell scripts as tools.
 * A tool_search names the places to look: the program's own folder, the system root and a PATH
 * text. The search tests ask only for the path found, while the runner tests start the scripts and
 * see the exit status reduced to a bool. The last test covers the JSON form of the steps that the
 * service commands report.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/test_app.hpp"
#include "home/temp_home.hpp"
#include "json/writer.hpp"
#include "net/run_sync.hpp"
#include "service/hidden_runner.hpp"
#include "service/service_step.hpp"

namespace tovane::service {
namespace {

namespace fs = std::filesystem;

// A shell script tool that exits with the code and writes its marker to out.
void make_tool(const fs::path& path, const std::string& body) {
  // The first line lets the system start the file directly as a program; the execute permission
  // set below is needed as well, since the search skips files without it.
  kit::write_text(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
}

TEST(HiddenToolSearch, LooksInOwnFolderThenSystemFoldersThenAbsolutePathEntries) {
  kit::temp_dir dir("hidden-search");
  const fs::path own = dir.path("own"), root = dir.path("root"), a = dir.path("a"), b = dir.path("b");
  for (const auto& d : {own, root / "System32", a, b}) fs::create_directories(d);
  tool_search where{own, root.string(), a.string() + ":" + b.string()};

  // The tools are added from the last place searched to the first, so each new one must hide those
  // before it. Adding them the other way round would prove nothing, as the first would win every
  // time.
  make_tool(b / "tool", "exit 0");
  EXPECT_EQ(find_hidden_tool("tool", where), b / "tool");
  make_tool(a / "tool", "exit 0");
  EXPECT_EQ(find_hidden_tool("tool", where), a / "tool");
  make_tool(root / "tool", "exit 0");
  EXPECT_EQ(find_hidden_tool("tool", where), root / "tool");
  make_tool(root / "System32" / "tool", "exit 0");
  EXPECT_EQ(find_hidden_tool("tool", where), root / "System32" / "tool");
  make_tool(own / "tool", "exit 0");
  EXPECT_EQ(find_hidden_tool("tool", where), own / "tool");

  // No ".exe" is added, and a folder or a file without execute permission does not count.
  EXPECT_FALSE(find_hidden_tool("tool.exe", where));
  fs::create_directories(a / "dir-tool");
  EXPECT_FALSE(find_hidden_tool("dir-tool", where));
  kit::write_text(b / "plain", "x");
  EXPECT_FALSE(find_hidden_tool("plain", where));
  EXPECT_FALSE(find_hidden_tool("", where));
  // The file a/tool does exist below this PATH entry, so the refusal comes from the separator:
  // only bare names are searched.
  EXPECT_FALSE(find_hidden_tool("a/tool", tool_search{std::nullopt, std::nullopt, dir.path().string()}));
}

TEST(HiddenToolSearch, NeverLooksInTheCurrentFolder) {
  kit::temp_dir dir("hidden-cwd");
  make_tool(dir.path("tool"), "exit 0");
  fs::create_directories(dir.path("sub"));
  make_tool(dir.path("sub/tool"), "exit 0");
  // The current folder is shared by the whole process. The checks below use EXPECT, which goes on
  // after a failure, so the folder is still set back at the end.
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  // Shells read an empty PATH entry as the current folder, and "sub" would be resolved against it.
  // Both places hold a matching tool, so any relative lookup would be noticed.
  for (const std::string path : {"", ":", ".", "sub", "./sub", ":sub:"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(find_hidden_tool("tool", tool_search{std::nullopt, std::nullopt, path}));
  }
  // An empty SystemRoot is no folder either.
  EXPECT_FALSE(find_hidden_tool("tool", tool_search{std::nullopt, std::string(), ""}));
  fs::current_path(before);
}

TEST(HiddenRunner, KeepsOnlyWhetherTheToolEndedWithZero) {
  kit::temp_dir dir("hidden-run");
  const tool_search where{std::nullopt, std::nullopt, dir.path().string()};
  // The name is also the script's file name. Output never matters: a warning on standard error
  // with code 0 is a success, and "text-then-1" is a failure because of its code. A tool ended by
  // a signal has no exit code and counts as failed.
  struct row {
    std::string name, body;
    bool ok;
  };
  const std::vector<row> rows = {
      {"silent", "exit 0", true},
      {"stderr-only", "echo warning >&2; exit 0", true},
      {"text-then-1", "echo failed; exit 1", false},
      {"exit-255", "exit 255", false},
      // 1 MB on standard error before anything on standard output: both pipes are drained.
      {"stderr-flood", "head -c 1048576 /dev/zero >&2; echo done; exit 0", true},
      {"killed", "kill -9 $$", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    make_tool(dir.path(r.name), r.body);
    EXPECT_EQ(run_hidden_blocking({r.name, {}}, where), r.ok);
  }
  // A tool that cannot be found gives false too, so a caller cannot tell it from one that failed.
  EXPECT_FALSE(run_hidden_blocking({"missing", {}}, where));
}

TEST(HiddenRunner, PassesEachArgumentWhole) {
  kit::temp_dir dir("hidden-args");
  // The script appends each argument on a line of its own, so splitting at a space, dropped quotes
  // or a lost empty argument would all show. The empty last argument explains the blank line at
  // the end of the expected text.
  make_tool(dir.path("echoargs"),
            "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" + dir.path("args").string() + "\"; done; exit 0");
  const tool_search where{std::nullopt, std::nullopt, dir.path().string()};
  ASSERT_TRUE(run_hidden_blocking({"echoargs", {"/c", "a b & c", "'q'", ""}}, where));
  EXPECT_EQ(kit::read_text(dir.path("args")), "/c\na b & c\n'q'\n\n");
}

TEST(HiddenRunner, RunsOnTheBlockingPoolWithThePathOfThisProcess) {
  kit::temp_home home;
  make_tool(home.path("bin/ok-tool"), "exit 0");
  make_tool(home.path("bin/bad-tool"), "exit 3");
  // run_hidden takes no tool_search, so the two scripts can be found only through the process's
  // PATH, which must be set before the calls.
  home.set_env("PATH", home.path("bin").string() + ":/usr/bin:/bin");
  kit::test_app app;
  EXPECT_TRUE(kit::run_sync(app.executor(), run_hidden(app, {"ok-tool", {}})));
  EXPECT_FALSE(kit::run_sync(app.executor(), run_hidden(app, {"bad-tool", {}})));
}

TEST(ServiceSteps, WriteTheirMembersInByteOrder) {
  EXPECT_EQ(json::write_compact(steps_json({})), "[]");
  // The initialiser gives label, detail, ok, but the members are written as detail, label, ok. The
  // steps themselves keep their order.
  EXPECT_EQ(json::write_compact(steps_json({{"Taak TovaneServer verwijderd", "", false}})),
            R"([{"detail":"","label":"Taak TovaneServer verwijderd","ok":false}])");
  EXPECT_EQ(json::write_compact(steps_json({{"a", "b", true}, {"c", "d", false}})),
            R"([{"detail":"b","label":"a","ok":true},{"detail":"d","label":"c","ok":false}])");
}

}  // namespace
}  // namespace tovane::service
