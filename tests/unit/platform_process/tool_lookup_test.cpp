/*
 * Exercises the lookup of tools on PATH, in the Windows system folder and beside the running
 * program, against small script files in a temporary folder. The fixture prepares two folders, a
 * and b, for the PATH test to fill with rival files, and sets PATH again after each test.
 * SystemRoot is set and cleared inside the one test that needs it.
 */
#include "platform/tool_lookup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "common/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tovane::platform;

namespace {

class tool_lookup_test : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "b");
    // PATH belongs to the whole process, so its value is kept for TearDown; otherwise later tests
    // in this program would search the temporary folders.
    if (const char* p = std::getenv("PATH")) old_path_ = p;
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }
  void make_file(const fs::path& p, bool executable) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    ::chmod(p.c_str(), executable ? 0755 : 0644);
  }
  tovane::kit::temp_dir temp_{"tools"};
  // Built from temp_, so it must stay declared below it: members are initialised in declaration
  // order.
  fs::path dir_ = temp_.path();
  std::string old_path_;
};

}  // namespace

TEST_F(tool_lookup_test, find_on_path_takes_the_first_executable_match) {
  make_file(dir_ / "a" / "taskkill", false);  // not executable: skipped
  make_file(dir_ / "b" / "taskkill", true);
  fs::create_directories(dir_ / "a" / "cmd");  // a folder: skipped
  make_file(dir_ / "b" / "cmd", true);
  ::setenv("PATH", ((dir_ / "a").string() + ":" + (dir_ / "b").string()).c_str(), 1);
  EXPECT_EQ(find_on_path("taskkill"), dir_ / "b" / "taskkill");
  EXPECT_EQ(find_on_path("cmd"), dir_ / "b" / "cmd");
  EXPECT_EQ(find_on_path("schtasks"), std::nullopt);
  EXPECT_EQ(find_on_path(""), std::nullopt);
  // A name that is already a full path gives that path back, under the same rule: the file in b
  // may be executed, the one in a may not.
  EXPECT_EQ(find_on_path((dir_ / "b" / "cmd").string()), dir_ / "b" / "cmd");
  EXPECT_EQ(find_on_path((dir_ / "a" / "taskkill").string()), std::nullopt);
}

TEST_F(tool_lookup_test, system32_dir_uses_the_system_folder_only_when_the_tool_is_there) {
  const fs::path root = dir_ / "Windows";
  make_file(root / "System32" / "tar.exe", true);
  make_file(root / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe", true);
  // The fallback comes back unchanged when the root is absent, blank or lacks the tool, so a
  // missing "schtasks.exe" yields "schtasks". Backslashes in relative must end up as separate
  // folders.
  struct row {
    const char* name;
    std::optional<std::string> root;
    std::string relative, fallback;
    fs::path expected;
  };
  const row rows[] = {
      {"no root", std::nullopt, "tar.exe", "tar.exe", "tar.exe"},
      {"blank root", std::string(" \t "), "tar.exe", "tar.exe", "tar.exe"},
      {"root present", root.string(), "tar.exe", "tar.exe", root / "System32" / "tar.exe"},
      {"root with blanks around", "  " + root.string() + " ", "tar.exe", "tar.exe", root / "System32" / "tar.exe"},
      {"nested relative path", root.string(), "WindowsPowerShell\\v1.0\\powershell.exe", "powershell",
       root / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe"},
      {"tool missing under root", root.string(), "schtasks.exe", "schtasks", "schtasks"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The view points into the row's own string, which outlives the call; a view of a temporary
    // copy would dangle.
    const std::optional<std::string_view> root_view = r.root ? std::optional<std::string_view>(*r.root) : std::nullopt;
    EXPECT_EQ(system32_dir(root_view, r.relative, r.fallback), r.expected);
  }
  ::setenv("SystemRoot", root.string().c_str(), 1);
  EXPECT_EQ(system32_dir("tar.exe"), root / "System32" / "tar.exe");
  ::unsetenv("SystemRoot");
  EXPECT_EQ(system32_dir("tar.exe"), fs::path("tar.exe"));
}

TEST_F(tool_lookup_test, executable_dir_is_the_folder_of_this_test_program) {
  const auto dir = executable_dir();
  ASSERT_TRUE(dir);
  EXPECT_TRUE(fs::exists(*dir / "platform_process_test"));
}
