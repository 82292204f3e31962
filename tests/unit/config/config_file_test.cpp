/*
 * Checks where config.json lies and how it is loaded, saved and updated. The environment picks the
 * folder, with a profile name adding a folder of its own. load_config answers with a record
 * whatever the file holds, so the save side decides what may be replaced: an unreadable file stops
 * the save, and a text that is no record is first kept under another name. Two threaded tests then
 * show that readers see whole files and that concurrent updates do not lose changes.
 */
#include "config/config_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "config/folders.hpp"
#include "config/profile.hpp"
#include "config_print.hpp"
#include "home/temp_home.hpp"
#include "platform/known_folders.hpp"
#include "service/server_data_dir.hpp"
#include "stored_files.hpp"
#include "save_loop_records.hpp"

namespace tovane::config {
namespace {

namespace fs = std::filesystem;

class ConfigFile : public ::testing::Test {
 protected:
  fs::path config_path() const { return home_.app_dir() / "config.json"; }
  kit::temp_home home_;
};

// Blanks around the name are trimmed, Unicode ones included, and the rest must consist of ASCII
// letters, digits, "-" and "_". A name that breaks the rule is dropped whole, not cleaned: "a/b"
// gives no profile instead of "ab", so it cannot add a folder level.
TEST(ProfileName, FollowsTheRule) {
  kit::temp_home home;
  struct row {
    // No value here means the variable is unset, which differs from set but empty; both give no
    // profile.
    std::optional<std::string> env;
    std::optional<std::string> profile;
  };
  // clang-format off
  const row rows[] = {
      {std::nullopt, std::nullopt},
      {"dev-1", "dev-1"},
      {"  dev-1  ", "dev-1"},
      {"\t\u3000Team_B-2\u00a0\n", "Team_B-2"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"two words", std::nullopt},
      {"a.b", std::nullopt},
      {"a/b", std::nullopt},
      {"caf\u00e9", std::nullopt},
      {"bad\xFF", std::nullopt},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.env.value_or("(unset)"));
    home.set_env("TOVANE_DESKTOP_PROFILE", r.env);
    EXPECT_EQ(read_profile_name(), r.profile);
  }
}

TEST_F(ConfigFile, FoldersFollowTheProfileRule) {
  EXPECT_EQ(config_dir(), home_.app_dir());
  EXPECT_EQ(app_data_dir(), home_.app_dir());
  home_.set_env("TOVANE_DESKTOP_PROFILE", " Team_B ");
  EXPECT_EQ(config_dir(), home_.app_dir() / "profiles" / "Team_B");
  home_.set_env("TOVANE_DESKTOP_PROFILE", "a/b");
  // A refused name counts as no profile and leads to the plain folder.
  EXPECT_EQ(config_dir(), home_.app_dir());

  home_.set_env("XDG_CONFIG_HOME", "relative/path");
  // A relative XDG_CONFIG_HOME is ignored, and the folder under HOME is used instead.
  EXPECT_EQ(config_dir(), home_.path("home/.config/ai.tovane.desktop"));
  home_.set_env("HOME", std::nullopt);
  home_.set_env("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_FALSE(config_dir());
  home_.set_env("TOVANE_DESKTOP_PROFILE", "p");
  // With HOME gone config_dir has no answer, but app_data_dir still falls back to the temporary
  // folder and adds the profile there.
  EXPECT_EQ(app_data_dir(), home_.path("tmp/ai.tovane.desktop/profiles/p"));
}

TEST_F(ConfigFile, ServerDataLiesInTheAppDataFolderOfTheProfileAndIsNotCreated) {
  EXPECT_EQ(service::server_data_dir(), home_.app_dir() / "server-data");
  home_.set_env("TOVANE_DESKTOP_PROFILE", "test");
  EXPECT_EQ(service::server_data_dir(), home_.app_dir() / "profiles" / "test" / "server-data");
  // Asking for the path must not create the folder.
  EXPECT_FALSE(std::filesystem::exists(service::server_data_dir()));
}

TEST_F(ConfigFile, MissingFileGivesDefaultsAndProfileForcesReuseOff) {
  EXPECT_EQ(load_config(), AppConfig{});
  home_.set_env("TOVANE_DESKTOP_PROFILE", "dev");
  const AppConfig c = load_config();
  // The profile switches this off even though there is no file to load; the default is true.
  EXPECT_FALSE(c.reuse_external_engine);
  // A missing file gets no "legacy" mark, unlike an existing file without the member.
  EXPECT_FALSE(c.setup_completed);
  // Loading must not create the folder either.
  EXPECT_FALSE(fs::exists(home_.app_dir()));
}

TEST_F(ConfigFile, LegacyRuleAppliesToRejectedAndMemberlessTexts) {
  struct row {
    std::string_view name;
    std::string text;
    std::optional<std::string> setup_completed;
    // Most rows fall back to the default shortcut; the one that names another shows that an
    // accepted text keeps its own values beside the mark.
    std::string shortcut = "Alt+Space";
  };
  // The mark depends on whether a setup_completed member can be found, not on whether the text is
  // a valid record. A rejected object that has the member stays unmarked, but its stored "5" is
  // not used. A text with a byte-order mark does not parse and the array form has no names, so
  // both count as lacking the member.
  const row rows[] = {
      {"empty file", "", "legacy"},
      {"blanks only", " \n\t", "legacy"},
      {"empty object", "{}", "legacy"},
      {"null setup_completed counts as present", R"({"setup_completed":null})", std::nullopt},
      {"stored value", R"({"setup_completed":"1700000000"})", "1700000000"},
      {"rejected but has the member", R"({"engine_url":null,"setup_completed":"5"})", std::nullopt},
      {"rejected without the member", R"({"engine_url":null})", "legacy"},
      {"duplicate key with the member", R"({"setup_completed":"1","setup_completed":"1"})", std::nullopt},
      {"unknown member and shortcut", R"({"x":1,"shortcut":"Ctrl+J"})", "legacy", "Ctrl+J"},
      {"byte-order mark", "\xEF\xBB\xBF{\"setup_completed\":\"1\"}", "legacy"},
      {"array form", R"(["http://e"])", "legacy"},
      {"not UTF-8: no legacy mark", "{\"shortcut\":\"\xFF\"}", std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    kit::write_text(config_path(), r.text);
    const AppConfig c = load_config();
    EXPECT_EQ(c.setup_completed, r.setup_completed);
    EXPECT_EQ(c.shortcut, r.shortcut);
    EXPECT_TRUE(c.reuse_external_engine);
  }
}

TEST_F(ConfigFile, SaveWritesTheLayoutOwnerOnlyAndCreatesProfileFolders) {
  home_.set_env("TOVANE_DESKTOP_PROFILE", "fresh");
  // Loading under a profile turns reuse_external_engine off, and the save below writes that false
  // into the file.
  AppConfig c = load_config();
  c.shortcut = "Ctrl+Q";
  ASSERT_TRUE(save_config(c));
  const fs::path file = home_.app_dir() / "profiles" / "fresh" / "config.json";
  EXPECT_EQ(kit::read_text(file), config_text(c));
  EXPECT_NE(kit::read_text(file).find("\"reuse_external_engine\": false"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits; 0600 means that the owner alone may read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
  EXPECT_EQ(load_config(), c);
}

TEST_F(ConfigFile, SaveFailuresAreTexts) {
  home_.set_env("XDG_CONFIG_HOME", std::nullopt);
  home_.set_env("HOME", std::nullopt);
  auto no_dir = save_config(AppConfig{});
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error(), "no config dir");
  // With no folder to read from, loading still answers with the defaults where saving reports an
  // error.
  EXPECT_EQ(load_config(), AppConfig{});

  home_.set_env("XDG_CONFIG_HOME", home_.path("blocked").string());
  // A plain file takes the place of the folder, so creating anything below it fails with ENOTDIR,
  // which is error 20 on Linux.
  kit::write_text(home_.path("blocked"), "a file where a folder should be");
  auto blocked = save_config(AppConfig{});
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().ends_with("(os error 20)")) << blocked.error();
}

// The folder's entries with their kinds, to show that a refused save changed nothing.
std::vector<std::pair<std::string, fs::file_type>> entries_of(const fs::path& dir) {
  std::vector<std::pair<std::string, fs::file_type>> out;
  // symlink_status reports a link as a link, so replacing it with a plain file would show in the
  // comparison.
  for (const auto& e : fs::directory_iterator(dir))
    out.emplace_back(e.path().filename().string(), e.symlink_status().type());
  // Directory order is unspecified, so two listings can be compared only after sorting.
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(ConfigFile, AStoredFileThatCannotBeReadIsNeverSavedOver) {
  for (const auto& r : unreadable_stored_files) {
    SCOPED_TRACE(r.name);
    fs::remove_all(home_.app_dir());
    fs::create_directories(home_.app_dir());
    r.make(config_path());
    const auto before = entries_of(home_.app_dir());

    const AppConfig loaded = load_config();
    EXPECT_EQ(loaded, AppConfig{});
    // Whether the record was loaded from it or built anew, every writer fails with the read error.
    std::vector<std::string> errors;
    // Saving the loaded defaults is the dangerous case: it would replace a file whose content
    // nobody has seen.
    if (auto saved = save_config(loaded); !saved) errors.push_back(saved.error());
    if (auto saved = save_config(small_record()); !saved) errors.push_back(saved.error());
    if (auto updated = update_config([](AppConfig& c) { c.shortcut = "x"; }); !updated) {
      errors.push_back(updated.error());
    }
    // A writer that succeeded would add no error, so the list would be shorter than three and the
    // comparison would fail.
    EXPECT_EQ(errors, std::vector<std::string>(3, r.error));
    EXPECT_EQ(entries_of(home_.app_dir()), before);
  }
  // A missing file is no read failure: its record saves.
  fs::remove_all(home_.app_dir());
  EXPECT_TRUE(save_config(load_config()));
}

TEST_F(ConfigFile, AStoredTextThatIsNotARecordIsKeptBeforeASaveReplacesIt) {
  struct row {
    std::string_view name;
    std::string text;
    std::optional<std::string> setup_completed;
  };
  const row rows[] = {
      {"bad syntax", R"({"shortcut":)", "legacy"},
      {"a value of the wrong kind", R"({"engine_url":null,"setup_completed":"5"})", std::nullopt},
      {"not UTF-8", "{\"shortcut\":\"\xFF\"}", std::nullopt},
      {"empty file", "", "legacy"},
  };
  const auto seconds_now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(home_.app_dir());
    kit::write_text(config_path(), r.text);
    // Wider rights than a save gives, so that the 0600 expected on the kept file proves they were
    // narrowed.
    fs::permissions(config_path(), fs::perms(0644));

    // Loads go on with the defaults and leave the file where it is.
    const AppConfig loaded = load_config();
    EXPECT_EQ(loaded.setup_completed, r.setup_completed);
    EXPECT_EQ(loaded.shortcut, "Alt+Space");
    EXPECT_EQ(kit::read_text(config_path()), r.text);
    // Loading keeps no copy; that happens when a save is about to replace the text.
    EXPECT_TRUE(kept_files(config_path()).empty());

    // The clock is read on both sides of the save, so the second in the kept file's name must lie
    // between the two readings.
    const auto first = seconds_now();
    testing::internal::CaptureStderr();
    const auto saved = save_config(small_record());
    const std::string log = testing::internal::GetCapturedStderr();
    const auto last = seconds_now();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(kit::read_text(config_path()), config_text(small_record()));

    const auto kept = kept_files(config_path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kit::read_text(kept[0]), r.text);
    // Cuts off the fixed prefix and reads the digits: "config.json.unreadable-1700000000" gives
    // 1700000000. stoll stops at the first other character, so a suffix such as "-2" would do no
    // harm.
    const auto stamp = std::stoll(kept[0].filename().string().substr(std::string("config.json.unreadable-").size()));
    EXPECT_GE(stamp, first);
    EXPECT_LE(stamp, last);
    EXPECT_EQ(fs::status(kept[0]).permissions(), fs::perms(0600));
    EXPECT_EQ(log, "[tovane] config.json could not be read and was kept as " + kept[0].string() + "\n");

    // The next save finds a record and keeps nothing more.
    ASSERT_TRUE(save_config(large_record()));
    // The file now holds a valid record, so the second save has nothing to keep and the count
    // stays at 1.
    EXPECT_EQ(kept_files(config_path()).size(), 1u);
  }
}

TEST_F(ConfigFile, KeepingNeverReplacesAnEarlierKeptFile) {
  // Names for this second and the next ones are taken already, as after several failed starts.
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::vector<fs::path> earlier;
  // Three seconds with two names each make six files. The later seconds matter when the clock
  // moves on between this loop and the save.
  for (auto s = now; s < now + 3; ++s) {
    for (const std::string suffix : {"", "-2"}) {
      earlier.push_back(home_.app_dir() / ("config.json.unreadable-" + std::to_string(s) + suffix));
      // Each file holds its own name, so an overwritten one can be told from the others.
      kit::write_text(earlier.back(), "earlier " + earlier.back().filename().string());
    }
  }
  kit::write_text(config_path(), "not a record");
  ASSERT_TRUE(save_config(small_record()));
  for (const auto& file : earlier) EXPECT_EQ(kit::read_text(file), "earlier " + file.filename().string());
  const auto kept = kept_files(config_path());
  // Six earlier files and the new one make seven; a replaced file would leave fewer.
  ASSERT_EQ(kept.size(), earlier.size() + 1);
  int holding_the_text = 0;
  // Adds 1 for each file with the old text, which must have been kept exactly once.
  for (const auto& file : kept) holding_the_text += kit::read_text(file) == "not a record";
  EXPECT_EQ(holding_the_text, 1);
}

TEST_F(ConfigFile, ReadersNeverSeeAPartialFile) {
  const AppConfig small = small_record();
  const AppConfig large = large_record();
  // Saved before the writer starts, so the reader finds a whole file from its first round on.
  ASSERT_TRUE(save_config(small));
  const std::string small_text = config_text(small);
  const std::string large_text = config_text(large);
  std::atomic<bool> done = false;
  std::thread writer([&] {
    // Records of different length alternate, beginning with the large one, so a file cut short or
    // mixed from both would match neither text.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(save_config(i % 2 == 0 ? large : small));
    done = true;
  });
  int partial = 0;
  while (!done) {
    const std::string text = kit::read_text(config_path());
    if (text != small_text && text != large_text) ++partial;
  }
  writer.join();
  EXPECT_EQ(partial, 0);
}

TEST_F(ConfigFile, UpdateSerialisesLoadChangeSave) {
  constexpr int threads = 4;
  constexpr int per_thread = 25;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([] {
      for (int i = 0; i < per_thread; ++i) {
        // The change runs between the load and the save inside update_config. If two threads could
        // load the same record, the later save would drop the other's entry.
        auto r = update_config([](AppConfig& c) { c.servers.push_back(ServerEntry{.id = "s"}); });
        ASSERT_TRUE(r) << r.error();
      }
    });
  }
  for (auto& w : workers) w.join();
  // 4 threads with 25 updates each must leave 100 entries; a smaller number means that an update
  // was lost.
  EXPECT_EQ(load_config().servers.size(), static_cast<std::size_t>(threads * per_thread));
}

}  // namespace
}  // namespace tovane::config
