/*
 * Checks where the per-user folders are looked up, by changing environment variables inside a
 * temporary home and asking again. The lookups read the environment at each call, so the steps
 * build on the values set before them.
 */
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

#include "home/temp_home.hpp"

namespace tovane::platform {
namespace {

TEST(KnownFolders, FollowXdgThenHomeAndIgnoreRelativeValues) {
  kit::temp_home home;
  EXPECT_EQ(roaming_app_data_dir(), home.path("config"));
  EXPECT_EQ(local_app_data_dir(), home.path("data"));
  EXPECT_EQ(profile_dir(), home.path("home"));
  EXPECT_EQ(documents_dir(), home.path("home/Documents"));
  EXPECT_EQ(temp_dir(), home.path("tmp"));

  // A relative value and an empty one are both treated as unset, so these two folders fall back to
  // paths under HOME.
  home.set_env("XDG_CONFIG_HOME", "rel");
  home.set_env("XDG_DATA_HOME", "");
  home.set_env("XDG_DOCUMENTS_DIR", "/docs");
  home.set_env("TMPDIR", std::nullopt);
  EXPECT_EQ(roaming_app_data_dir(), home.path("home/.config"));
  EXPECT_EQ(local_app_data_dir(), home.path("home/.local/share"));
  EXPECT_EQ(documents_dir(), std::filesystem::path("/docs"));
  EXPECT_EQ(temp_dir(), std::filesystem::path("/tmp"));

  // XDG_CONFIG_HOME is still "rel" and XDG_DATA_HOME still empty, so without HOME neither folder
  // has a source.
  home.set_env("HOME", std::nullopt);
  EXPECT_FALSE(roaming_app_data_dir());
  EXPECT_FALSE(local_app_data_dir());
  EXPECT_FALSE(profile_dir());
  // The roaming and local folders stay apart.
  home.set_env("HOME", home.path("home").string());
  EXPECT_NE(roaming_app_data_dir(), local_app_data_dir());
}

}  // namespace
}  // namespace tovane::platform
