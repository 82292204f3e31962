/*
 * Checks that temp_dir makes distinct empty folders and that its destructor clears trees whose
 * folders deny access, without touching what symbolic links point to. The object under test lives
 * in an inner scope, so the checks after it see what the destructor left. The first test needs
 * TOVANE_KEEP_TEMP unset, since its folder stays otherwise.
 */
#include "common/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

namespace tovane::kit {
namespace {

namespace fs = std::filesystem;

// Reads a link's own mode, not its target's. A missing path gives 0, which matches neither 0400
// nor 0500 below.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(TempDir, IsAFreshFolderUnderTheSystemTempFolderAndGoesWithEverythingInIt) {
  fs::path first;
  {
    temp_dir a("kit");
    temp_dir b("kit");
    first = a.path();
    EXPECT_NE(a.path(), b.path());
    EXPECT_EQ(a.path().parent_path(), fs::temp_directory_path());
    EXPECT_EQ(a.path().filename().string().rfind("tovane-kit-", 0), 0u) << a.path();
    EXPECT_TRUE(fs::is_empty(a.path()));
    fs::create_directories(a.path("locked/inner"));
    std::ofstream(a.path("locked/inner/file")) << "x";
    // The inner folder comes first: once "locked" has mode 0, an ordinary user can no longer reach
    // anything below it.
    ASSERT_EQ(::chmod(a.path("locked/inner").c_str(), 0500), 0);
    ASSERT_EQ(::chmod(a.path("locked").c_str(), 0), 0);
  }
  EXPECT_FALSE(fs::exists(first));
}

TEST(TempDir, RemovalLeavesLinkTargetsAndTheirModesAsTheyWere) {
  temp_dir outside("targets");
  const fs::path file = outside.path("file");
  const fs::path folder = outside.path("folder");
  std::ofstream(file) << "keep";
  fs::create_directories(folder / "inner");
  ASSERT_EQ(::chmod(file.c_str(), 0400), 0);
  // If the removal followed the link to this folder, make_folders_writable would turn 0500 into
  // 0700 and the mode check would show it.
  ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
  {
    temp_dir inside("links");
    fs::create_directories(inside.path("locked"));
    fs::create_symlink(file, inside.path("locked/file"));
    fs::create_symlink(folder, inside.path("folder"));
    fs::create_symlink("/proc/self/mem", inside.path("mem"));
    ASSERT_EQ(::chmod(inside.path("locked").c_str(), 0500), 0);
  }
  EXPECT_EQ(mode_of(file), 0400u);
  EXPECT_EQ(mode_of(folder), 0500u);
  EXPECT_TRUE(fs::exists(folder / "inner"));
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

}  // namespace
}  // namespace tovane::kit
