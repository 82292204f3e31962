/*
 * Exercises replacing the installed bin folder with the copy unpacked under staging, using real
 * files in a temporary home. swap_ollama_bin takes the app as well as the folder, because it must
 * stop a daemon held in the app's runtime state before moving files. The tests cover a normal
 * update, a first install, a failed move with its rollback, and a running daemon. A last test
 * covers the version record, which is written separately from the swap.
 */
#include "ollama_install/folder_swap.hpp"

#include <signal.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "app/test_app.hpp"
#include "home/temp_home.hpp"
#include "ollama/ollama_runtime.hpp"
#include "platform/process.hpp"

namespace tovane::ollama_install {
namespace {

namespace fs = std::filesystem;

// Member order matters: dir_ is built from home_ and runtime_ refers to state owned by app_.
// Destruction runs in reverse, so the temporary home outlives the app.
class FolderSwap : public ::testing::Test {
 protected:
  kit::temp_home home_;
  kit::test_app app_;
  fs::path dir_ = home_.path("ollama");
  ollama::OllamaRuntime& runtime_ = app_.add_state<ollama::OllamaRuntime>();
};

TEST_F(FolderSwap, MovesTheNewCopyInAndRemovesBackupAndStaging) {
  kit::write_text(dir_ / "bin/ollama.exe", "old");
  kit::write_text(dir_ / "staging/bin/ollama.exe", "new");
  ASSERT_TRUE(swap_ollama_bin(app_, dir_).has_value());
  EXPECT_EQ(kit::read_text(dir_ / "bin/ollama.exe"), "new");
  EXPECT_FALSE(fs::exists(dir_ / "bin.old"));
  EXPECT_FALSE(fs::exists(dir_ / "staging"));
}

TEST_F(FolderSwap, FirstInstallRemovesALeftoverBackup) {
  // There is no bin folder here, so the swap has nothing to back up, yet it must still clear the
  // old bin.old.
  kit::write_text(dir_ / "bin.old/ollama.exe", "older");
  kit::write_text(dir_ / "staging/bin/ollama.exe", "new");
  ASSERT_TRUE(swap_ollama_bin(app_, dir_).has_value());
  EXPECT_EQ(kit::read_text(dir_ / "bin/ollama.exe"), "new");
  EXPECT_FALSE(fs::exists(dir_ / "bin.old"));
}

TEST_F(FolderSwap, FailedMoveInPutsThePreviousCopyBack) {
  kit::write_text(dir_ / "bin/ollama.exe", "old");
  fs::create_directories(dir_ / "staging");  // the unpacked copy is gone
  const auto swapped = swap_ollama_bin(app_, dir_);
  ASSERT_FALSE(swapped.has_value());
  EXPECT_EQ(swapped.error().kind, InstallErrorKind::perm);
  // The "swap: " prefix names the failing step in front of the system error text.
  EXPECT_EQ(swapped.error().detail, "swap: No such file or directory (os error 2)");
  EXPECT_EQ(kit::read_text(dir_ / "bin/ollama.exe"), "old");
  EXPECT_FALSE(fs::exists(dir_ / "bin.old"));
}

TEST_F(FolderSwap, TheDaemonThisAppStartedIsStoppedBeforeItsFolderMoves) {
  kit::write_text(dir_ / "bin/ollama.exe", "old");
  kit::write_text(dir_ / "staging/bin/ollama.exe", "new");
  platform::spawn_options sleeper;
  sleeper.program = "sleep";
  sleeper.args = {"600"};
  auto child = platform::spawn(sleeper);
  ASSERT_TRUE(child.has_value());
  // The pid is read before the handle is moved away, since a moved-from handle no longer reports
  // it.
  const pid_t pid = child->pid();
  // Ownership passes to the shared runtime state, which is where the swap finds the child to stop.
  runtime_.child.lock()->emplace(std::move(*child));
  ASSERT_TRUE(swap_ollama_bin(app_, dir_).has_value());
  EXPECT_FALSE(runtime_.child.lock()->has_value());
  // Signal 0 only probes for the process. A killed but unreaped child would still be found, so
  // failure here shows that it was reaped too.
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(FolderSwap, VersionRecordIsWrittenOnlyWhenTheAddressNamesOne) {
  fs::create_directories(dir_);
  write_version_record(dir_, "https://github.com/ollama/ollama/releases/download/v0.6.1/ollama-windows-amd64.zip");
  EXPECT_EQ(kit::read_text(dir_ / "version.txt"), "0.6.1");
  // "latest" is not a version, so the earlier record must stay as it was instead of being emptied
  // or overwritten.
  write_version_record(dir_, "https://ollama.com/download/latest/ollama-windows-amd64.zip");
  EXPECT_EQ(kit::read_text(dir_ / "version.txt"), "0.6.1");
}

}  // namespace
}  // namespace tovane::ollama_install
