/*
 * Checks the hub key store through the real file in a temporary home. Reading is lenient: a
 * missing, damaged or unreadable file gives an empty map, and plain JSON is accepted beside the
 * sealed form that saves write. Saving is strict about what is already there. Contents that make
 * no sense are kept under another name before the new file is written, while a file that cannot be
 * read at all, or a protection key that cannot seal, fails the save and leaves the folder as it
 * was.
 */
#include "hub/hub_keys.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "home/temp_home.hpp"
#include "platform/data_protection.hpp"

namespace tovane::hub {
namespace {

namespace fs = std::filesystem;

class hub_keys : public ::testing::Test {
 protected:
  fs::path file() const { return home_.app_dir() / "hub-keys.json"; }
  // The copies that saves kept of unusable files, by name.
  std::vector<fs::path> kept_files() const {
    std::vector<fs::path> kept;
    // The folder must exist by now, since the iterator throws on a missing one.
    for (const auto& entry : fs::directory_iterator(home_.app_dir())) {
      if (entry.path().filename().string().starts_with("hub-keys.json.unreadable-")) kept.push_back(entry.path());
    }
    // Directory order is unspecified; sorting gives the callers a stable list.
    std::sort(kept.begin(), kept.end());
    return kept;
  }
  kit::temp_home home_;
};

TEST_F(hub_keys, round_trip_keeps_every_key_exactly_and_finds_ids_case_sensitively) {
  EXPECT_TRUE(load_hub_keys().empty());
  EXPECT_EQ(hub_key_for("abc"), std::nullopt);
  // The second value mixes a quote, a backslash, a line feed, a control byte and a non-ASCII
  // letter, to catch escaping that does not survive the round trip. The empty key must come back
  // as "", which differs from the nullopt for an unknown id.
  const hub_key_map keys = {
      {"0123456789ab", "key-one"}, {"me-0123456789ab", "quote\" backslash\\ line\n \u00e9 / \x1b"}, {"empty", ""}};
  ASSERT_TRUE(save_hub_keys(keys));
  EXPECT_EQ(load_hub_keys(), keys);
  EXPECT_EQ(hub_key_for("0123456789ab"), "key-one");
  EXPECT_EQ(hub_key_for("empty"), "");
  EXPECT_EQ(hub_key_for("0123456789AB"), std::nullopt);
  EXPECT_EQ(hub_key_for(" 0123456789ab"), std::nullopt);
}

TEST_F(hub_keys, the_file_is_owner_only_and_holds_no_key_in_the_clear) {
  ASSERT_TRUE(save_hub_keys({{"0123456789ab", "secret\"\\\n\u00e9"}}));
  const std::string on_disk = kit::read_text(file());
  EXPECT_TRUE(platform::looks_protected(on_disk));
  EXPECT_EQ(on_disk.find("secret"), std::string::npos);
  // The ids are hidden as well, not just the keys.
  EXPECT_EQ(on_disk.find("0123456789ab"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto opened = platform::unprotect(on_disk);
  ASSERT_TRUE(opened);
  // The sealed text is compact JSON: quote, backslash and line feed are escaped, the accented
  // letter stays as UTF-8.
  EXPECT_EQ(*opened, "{\"0123456789ab\":\"secret\\\"\\\\\\n\u00e9\"}");
}

TEST_F(hub_keys, an_empty_map_is_saved_as_two_braces) {
  // There is no file yet, and saving an empty map still has to create one.
  ASSERT_TRUE(save_hub_keys({}));
  auto opened = platform::unprotect(kit::read_text(file()));
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, "{}");
}

TEST_F(hub_keys, plain_files_are_read_only_when_they_hold_one_object_of_strings) {
  struct row {
    const char* name;
    std::string text;
    hub_key_map expected;
  };
  // It is all or nothing: one number among the strings also loses the good key "a". White space
  // around the object is fine, but a byte-order mark or a second value after it is not.
  const std::vector<row> rows = {
      {"trailing line feed", "{\"a\":\"1\"}\n", {{"a", "1"}}},
      {"white space between tokens", " {\r\n \"a\" :\t\"1\" ,\n\"b\":\"2\"} ", {{"a", "1"}, {"b", "2"}}},
      {"repeated id keeps the later", R"({"a":"1","a":"2"})", {{"a", "2"}}},
      {"a number among strings", R"({"a":"1","b":2})", {}},
      {"text after the object", R"({"a":"1"} {})", {}},
      {"byte-order mark", "\xEF\xBB\xBF{\"a\":\"1\"}", {}},
      {"empty file", "", {}},
      {"null", "null", {}},
      {"array", R"(["a"])", {}},
      {"not UTF-8", "{\"a\":\"\xff\"}", {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    kit::write_text(file(), r.text);
    EXPECT_EQ(load_hub_keys(), r.expected);
  }
}

TEST_F(hub_keys, a_corrupt_or_foreign_file_reads_as_empty_and_is_kept_before_a_save) {
  // In turn: text that looks sealed but is not, JSON that breaks off, control bytes, and a string
  // that is not valid UTF-8.
  const std::vector<std::string> unusable = {"tvp1:not-a-sealed-value", "{\"a\":", "\x01\x02garbage",
                                             "{\"a\":\"\xff\"}"};
  for (const auto& text : unusable) {
    SCOPED_TRACE(text);
    // Removes the copies kept for the previous text, which would upset the counts below.
    fs::remove_all(home_.app_dir());
    kit::write_text(file(), text);
    // Starts with wide permissions on purpose, so the 0600 check on the kept copy shows that they
    // were narrowed.
    fs::permissions(file(), fs::perms(0644));
    EXPECT_TRUE(load_hub_keys().empty());
    EXPECT_EQ(hub_key_for("a"), std::nullopt);

    // An empty map writes nothing, so the file stays as it was.
    ASSERT_TRUE(update_hub_keys([](hub_key_map& keys) { keys.erase("a"); }));
    EXPECT_EQ(kit::read_text(file()), text);
    EXPECT_TRUE(kept_files().empty());

    testing::internal::CaptureStderr();
    const auto saved = update_hub_keys([](hub_key_map& keys) { keys["b"] = "new"; });
    // Taken before the assert, so a failed save cannot leave the capture running.
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(hub_key_for("b"), "new");
    const auto kept = kept_files();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kit::read_text(kept[0]), text);
    EXPECT_EQ(fs::status(kept[0]).permissions(), fs::perms(0600));
    EXPECT_EQ(log, "[tovane] hub-keys.json could not be read and was kept as " + kept[0].string() + "\n");

    // Another unusable file in the same second is kept beside the first, never over it.
    kit::write_text(file(), "second " + text);
    ASSERT_TRUE(save_hub_keys({{"c", "3"}}));
    ASSERT_EQ(kept_files().size(), 2u);
    EXPECT_EQ(kit::read_text(kept[0]), text);
  }
}

// A protection key that cannot seal also makes the stored file unreadable: the failed save must
// leave that file in place, so the keys come back once the key is repaired.
TEST_F(hub_keys, a_save_that_cannot_seal_leaves_the_unreadable_file_where_it_was) {
  const auto key_file = platform::protection_key_path();
  ASSERT_TRUE(key_file);
  // The rows below overwrite this key file and change its permissions, so the test stops unless
  // the path lies inside the temporary home.
  ASSERT_TRUE(key_file->string().starts_with(home_.root().string()));
  const hub_key_map keys = {{"0123456789ab", "key-one"}};
  struct row {
    const char* name;
    void (*spoil)(const fs::path& key);
  };
  const row rows[] = {
      {"a damaged key", [](const fs::path& key) { kit::write_text(key, "short"); }},
      {"a key readable by others", [](const fs::path& key) { fs::permissions(key, fs::perms(0644)); }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Seals with a good key, so the second row depends on the repair at the end of the first.
    ASSERT_TRUE(save_hub_keys(keys));
    const std::string stored = kit::read_text(file());
    const std::string good_key = kit::read_text(*key_file);
    r.spoil(*key_file);
    // To a reader, a spoiled key looks the same as a damaged file: the map is empty. A save has to
    // tell the two apart.
    EXPECT_TRUE(load_hub_keys().empty());

    const auto saved = update_hub_keys([](hub_key_map& k) { k["fedcba987654"] = "key-two"; });
    ASSERT_FALSE(saved);
    EXPECT_EQ(kit::read_text(file()), stored);
    EXPECT_TRUE(kept_files().empty());

    kit::write_text(*key_file, good_key);
    // Writing the text back does not undo the 0644 that the second row set.
    fs::permissions(*key_file, fs::perms(0600));
    EXPECT_EQ(load_hub_keys(), keys);
  }
}

TEST_F(hub_keys, a_file_that_cannot_be_read_fails_the_save_with_the_error_text) {
  struct row {
    std::string_view name;
    void (*make)(const fs::path& file);
    std::string error;
  };
  // The texts carry Linux error numbers. The second row's link names itself, so resolving it never
  // ends. In the third, /proc/self/mem opens normally, but reading from its start fails because no
  // memory is mapped there.
  const row rows[] = {
      {"a folder in its place", [](const fs::path& f) { fs::create_directories(f); }, "Is a directory (os error 21)"},
      {"a link to itself", [](const fs::path& f) { fs::create_symlink(f.filename(), f); },
       "Too many levels of symbolic links (os error 40)"},
      {"a file that opens but fails to read", [](const fs::path& f) { fs::create_symlink("/proc/self/mem", f); },
       "Input/output error (os error 5)"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(home_.app_dir());
    fs::create_directories(home_.app_dir());
    r.make(file());
    EXPECT_TRUE(load_hub_keys().empty());
    // The braces run all three saves before the first result is checked. An empty map fails as
    // well, so the error does not depend on having something to store.
    for (const auto& saved : {save_hub_keys({{"a", "1"}}), save_hub_keys({}),
                              update_hub_keys([](hub_key_map& keys) { keys["a"] = "1"; })}) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), r.error);
    }
    // Nothing was written or moved: the folder holds the unreadable entry alone.
    std::vector<fs::path> entries{fs::directory_iterator(home_.app_dir()), fs::directory_iterator()};
    EXPECT_EQ(entries, std::vector<fs::path>{file()});
  }
}

TEST_F(hub_keys, without_a_config_folder_the_save_fails_and_writes_nothing) {
  // HOME is the usual fallback when XDG_CONFIG_HOME is unset, so both have to go.
  home_.set_env("XDG_CONFIG_HOME", std::nullopt);
  home_.set_env("HOME", std::nullopt);
  auto saved = save_hub_keys({{"a", "1"}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "geen configuratiemap");
  EXPECT_TRUE(load_hub_keys().empty());
}

TEST_F(hub_keys, each_profile_has_its_own_keys) {
  home_.set_env("TOVANE_DESKTOP_PROFILE", "alpha");
  ASSERT_TRUE(save_hub_keys({{"a", "alpha-key"}}));
  home_.set_env("TOVANE_DESKTOP_PROFILE", "beta");
  // Both profiles use the same id, so a shared file would return alpha-key here.
  EXPECT_EQ(hub_key_for("a"), std::nullopt);
  home_.set_env("TOVANE_DESKTOP_PROFILE", "alpha");
  // Switching back finds the key without a new save, so the profile is looked up on each call and
  // not fixed at the first.
  EXPECT_EQ(hub_key_for("a"), "alpha-key");
}

}  // namespace
}  // namespace tovane::hub
