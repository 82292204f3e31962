/*
 * Checks temp_home from outside its lifetime: each test builds one in an inner block, disturbs it,
 * and inspects the environment or the file system once the block has ended. The first covers the
 * variables and file helpers, the second the targets of links left behind.
 */
#include "home/temp_home.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/temp_dir.hpp"

#include <sys/stat.h>

namespace tovane::kit {
namespace {

TEST(TempHome, PointsTheUserFoldersIntoAFreshFolderAndRestoresThem) {
  ::setenv("TOVANE_DESKTOP_PROFILE", "outer", 1);
  // An unset HOME is recorded as an empty string, and the check after the block maps it the same
  // way.
  const std::string old_home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  std::filesystem::path root;
  {
    temp_home home;
    root = home.root();
    EXPECT_EQ(std::getenv("HOME"), home.path("home").string());
    EXPECT_EQ(std::getenv("XDG_CONFIG_HOME"), home.path("config").string());
    EXPECT_EQ(std::getenv("TMPDIR"), home.path("tmp").string());
    EXPECT_EQ(std::getenv("TOVANE_DESKTOP_PROFILE"), nullptr);
    struct stat st {};
    ASSERT_EQ(::stat(std::getenv("XDG_RUNTIME_DIR"), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The explicit length keeps the NUL byte; built from the literal alone, the string would end
    // after "x".
    write_text(home.path("a/b/c.txt"), std::string("x\0y", 3));
    EXPECT_EQ(read_text(home.path("a/b/c.txt")), std::string("x\0y", 3));
    EXPECT_EQ(read_text(home.path("missing")), "");
    // This is a second change to HOME, so the restore has to get past the temporary value to reach
    // the outer one.
    home.set_env("HOME", std::nullopt);
    // A non-empty folder without write permission stops an ordinary user from deleting its
    // entries, so the tear-down has to cope with that.
    std::filesystem::create_directories(home.path("locked/inner"));
    ::chmod(home.path("locked").c_str(), 0500);
  }
  EXPECT_EQ(std::getenv("HOME") != nullptr ? std::getenv("HOME") : "", old_home);
  EXPECT_STREQ(std::getenv("TOVANE_DESKTOP_PROFILE"), "outer");
  EXPECT_FALSE(std::filesystem::exists(root));
  ::unsetenv("TOVANE_DESKTOP_PROFILE");
}

// Uses lstat, so a link is not followed. A failed lookup gives 0, which matches neither mode
// expected below.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Tests leave links to files of the machine (/proc/self/mem, /etc/passwd) in their homes; the
// tear-down removes the links and leaves what they point to exactly as it was.
TEST(TempHome, TearDownNeverChangesWhatLinksInTheHomePointTo) {
  // Declared before the home so that the targets outlive it and can still be examined.
  temp_dir outside("targets");
  const std::filesystem::path file = outside.path("passwd");
  const std::filesystem::path folder = outside.path("bin");
  write_text(file, "root:x:0:0\n");
  write_text(folder / "tool", "#!/bin/sh\n");
  // Read-only modes make a chmod that went through a link visible as a changed mode.
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  std::filesystem::path root;
  {
    temp_home home;
    root = home.root();
    std::filesystem::create_symlink(file, home.path("home/passwd"));
    std::filesystem::create_symlink(folder, home.path("home/bin"));
    std::filesystem::create_symlink("/proc/self/mem", home.path("home/mem"));
    std::filesystem::create_directories(home.path("locked"));
    std::filesystem::create_symlink(file, home.path("locked/passwd"));
    ASSERT_EQ(::chmod(home.path("locked").c_str(), 0500), 0);
  }
  // symlink_status does not follow links, so even a dangling link left at the root's path would
  // count as existing.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root)));
  EXPECT_EQ(mode_of(file), 0444u);
  EXPECT_EQ(mode_of(folder), 0555u);
  EXPECT_EQ(read_text(file), "root:x:0:0\n");
  EXPECT_EQ(read_text(folder / "tool"), "#!/bin/sh\n");
}

}  // namespace
}  // namespace tovane::kit
