#include "home/temp_home.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/stat.h>

namespace tovane::kit {
namespace {

TEST(TempHome, PointsTheUserFoldersIntoAFreshFolderAndRestoresThem) {
  ::setenv("TOVANE_DESKTOP_PROFILE", "outer", 1);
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
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    write_text(home.path("a/b/c.txt"), std::string("x\0y", 3));
    EXPECT_EQ(read_text(home.path("a/b/c.txt")), std::string("x\0y", 3));
    EXPECT_EQ(read_text(home.path("missing")), "");
    home.set_env("HOME", std::nullopt);
    std::filesystem::create_directories(home.path("locked/inner"));
    ::chmod(home.path("locked").c_str(), 0500);
  }
  EXPECT_EQ(std::getenv("HOME") != nullptr ? std::getenv("HOME") : "", old_home);
  EXPECT_STREQ(std::getenv("TOVANE_DESKTOP_PROFILE"), "outer");
  EXPECT_FALSE(std::filesystem::exists(root));
  ::unsetenv("TOVANE_DESKTOP_PROFILE");
}

}  // namespace
}  // namespace tovane::kit
