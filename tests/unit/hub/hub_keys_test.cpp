#include "hub/hub_keys.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "home/temp_home.hpp"
#include "platform/data_protection.hpp"

namespace tovane::hub {
namespace {

namespace fs = std::filesystem;

class hub_keys : public ::testing::Test {
 protected:
  fs::path file() const { return home_.app_dir() / "hub-keys.json"; }
  kit::temp_home home_;
};

TEST_F(hub_keys, round_trip_keeps_every_key_exactly_and_finds_ids_case_sensitively) {
  EXPECT_TRUE(load_hub_keys().empty());
  EXPECT_EQ(hub_key_for("abc"), std::nullopt);
  const hub_key_map keys = {{"0123456789ab", "key-one"},
                            {"me-0123456789ab", "quote\" backslash\\ line\n \u00e9 / \x1b"},
                            {"empty", ""}};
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
  EXPECT_EQ(on_disk.find("0123456789ab"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto opened = platform::unprotect(on_disk);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, "{\"0123456789ab\":\"secret\\\"\\\\\\n\u00e9\"}");
}

TEST_F(hub_keys, an_empty_map_is_saved_as_two_braces) {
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

TEST_F(hub_keys, a_corrupt_or_foreign_file_reads_as_empty_and_is_never_overwritten) {
  const std::vector<std::string> unusable = {"tvp1:not-a-sealed-value", "{\"a\":", "\x01\x02garbage"};
  for (const auto& text : unusable) {
    SCOPED_TRACE(text);
    fs::remove(file().string() + ".unreadable");
    kit::write_text(file(), text);
    EXPECT_TRUE(load_hub_keys().empty());
    EXPECT_EQ(hub_key_for("a"), std::nullopt);

    ASSERT_TRUE(update_hub_keys([](hub_key_map& keys) { keys.erase("a"); }));
    EXPECT_EQ(kit::read_text(file()), text);

    ASSERT_TRUE(update_hub_keys([](hub_key_map& keys) { keys["b"] = "new"; }));
    EXPECT_EQ(kit::read_text(file().string() + ".unreadable"), text);
    EXPECT_EQ(hub_key_for("b"), "new");
  }
}

TEST_F(hub_keys, a_file_that_cannot_be_read_fails_the_save_with_the_error_text) {
  fs::create_directories(file());
  EXPECT_TRUE(load_hub_keys().empty());
  auto saved = save_hub_keys({{"a", "1"}});
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("(os error 21)"), std::string::npos) << saved.error();
  EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(hub_keys, without_a_config_folder_the_save_fails_and_writes_nothing) {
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
  EXPECT_EQ(hub_key_for("a"), std::nullopt);
  home_.set_env("TOVANE_DESKTOP_PROFILE", "alpha");
  EXPECT_EQ(hub_key_for("a"), "alpha-key");
}

}  // namespace
}  // namespace tovane::hub
