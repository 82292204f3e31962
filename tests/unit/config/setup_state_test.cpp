/*
 * Checks where JSON state files live and how they are read, replaced and deleted. The functions
 * under test take only a file name and work out the directory themselves, so a test that wants
 * another one first saves it in the stored config; otherwise the default below the temporary home
 * applies. Results are then compared with the real files on disk, often byte for byte. Failures
 * are compared as whole message texts, which makes the wording part of the contract.
 */
#include "config/setup_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "config/config_file.hpp"
#include "home/temp_home.hpp"
#include "json/nested_arrays.hpp"

namespace tovane::config {
namespace {

namespace fs = std::filesystem;

// GoogleTest constructs a new fixture object for each test, so home_ is made afresh every time.
class SetupState : public ::testing::Test {
 protected:
  fs::path default_dir() const { return home_.path("home/.tovane"); }
  // Call this only with a failed result: error() is taken without a check, and the error must be a
  // JSON string for get to succeed.
  static std::string error_text(const framework::command_result& r) { return r.error().get<std::string>(); }
  // Goes through the stored config because resolve_state_dir takes no argument; nullopt clears the
  // setting. A failed ASSERT_TRUE here leaves only this helper, and the calling test runs on.
  void set_state_dir(std::optional<std::string> dir) {
    ASSERT_TRUE(update_config([&](AppConfig& c) { c.state_dir = dir; }));
  }

  kit::temp_home home_;
};

TEST_F(SetupState, StateDirectoryRule) {
  EXPECT_EQ(resolve_state_dir().value_or("?"), default_dir());
  // A value of nothing but white space counts as not set. The last one holds a no-break space, so
  // the check must know more than ASCII blanks.
  for (const char* blank : {"", "   ", "\t\u00a0\n"}) {
    set_state_dir(blank);
    EXPECT_EQ(resolve_state_dir().value_or("?"), default_dir());
  }
  // Blanks matter only when there is nothing else: a value with other text is used unchanged, with
  // its leading and trailing space.
  const std::string spaced = " " + home_.path("custom").string() + " ";
  set_state_dir(spaced);
  EXPECT_EQ(resolve_state_dir().value_or("?"), fs::path(spaced));

  set_state_dir(std::nullopt);
  // With the configured directory cleared just before, HOME is the only source left, so removing
  // it leaves nothing to build a default from.
  home_.set_env("HOME", std::nullopt);
  auto none = resolve_state_dir();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no home dir: unknown path");
  EXPECT_EQ(error_text(setup_state_read("state.json")), "no home dir: unknown path");
  // "bogus" is not an allowed name either, yet the error is about the home directory: the
  // directory is resolved before the name is checked.
  EXPECT_EQ(error_text(setup_state_write("bogus", json::value(1))), "no home dir: unknown path");
}

TEST_F(SetupState, OnlyTheFourNamesAreAllowed) {
  for (const char* name : {"state.json", "install.json", "routing.json", "agents/vuviriro.json"}) {
    EXPECT_EQ(state_file_path("/d", name), fs::path("/d") / name);
  }
  // Names are compared as exact text and not as paths: "agents/../state.json" would lead to an
  // allowed file but is still refused, and so are a change of case, a backslash or a trailing
  // space.
  for (const std::string name : {"State.json", "agents\\vuviriro.json", "x/state.json", "", "../state.json",
                                 "/etc/state.json", "state.json ", "agents/../state.json", "config.json"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(state_file_path("/d", name));
    EXPECT_EQ(error_text(setup_state_read(name)), "not a state file: " + name);
    EXPECT_EQ(error_text(setup_state_write(name, json::value(1))), "not a state file: " + name);
  }
  // The refused writes above must fail before any folder is made.
  EXPECT_FALSE(fs::exists(default_dir()));
}

TEST_F(SetupState, WriteSortsMembersAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(
      setup_state_write("agents/vuviriro.json", json::value::parse(R"({"b":[1,{"d":null,"c":2.5}],"a":"\u00e9"})")));
  const fs::path file = default_dir() / "agents" / "vuviriro.json";
  EXPECT_EQ(kit::read_text(file),
            "{\n  \"a\": \"\u00e9\",\n  \"b\": [\n    1,\n    {\n      \"c\": 2.5,\n      \"d\": null\n    }\n  ]\n}");
  // The file itself is the one entry; a temporary file left beside it would make this 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
  EXPECT_EQ(*setup_state_read("agents/vuviriro.json"), json::value::parse(R"({"a":"é","b":[1,{"c":2.5,"d":null}]})"));

  // Writes replace the whole file; a stale temporary file from an interrupted write is overwritten.
  kit::write_text(default_dir() / "state.json.tmp", "stale");
  ASSERT_TRUE(setup_state_write("state.json", json::value("v1")));
  ASSERT_TRUE(setup_state_write("state.json", json::value(2)));
  // The first write stored "v1" with its quotes, four bytes; exactly one byte now shows that no
  // tail of it survived.
  EXPECT_EQ(kit::read_text(default_dir() / "state.json"), "2");
  EXPECT_FALSE(fs::exists(default_dir() / "state.json.tmp"));
}

TEST_F(SetupState, MissingReadsNullAndNullDeletes) {
  auto missing = setup_state_read("install.json");
  // A missing file is a successful read that holds null, so callers can tell it from a read that
  // failed.
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->is_null());
  EXPECT_FALSE(fs::exists(default_dir())) << "a read creates nothing";

  ASSERT_TRUE(setup_state_write("install.json", json::value::parse(R"({"step":3})")));
  ASSERT_TRUE(fs::exists(default_dir() / "install.json"));
  ASSERT_TRUE(setup_state_write("install.json", json::value(nullptr)));
  EXPECT_FALSE(fs::exists(default_dir() / "install.json"));
  // The file is already gone, and deleting it again still succeeds.
  ASSERT_TRUE(setup_state_write("install.json", json::value(nullptr)));
  EXPECT_TRUE(setup_state_read("install.json")->is_null());
  // Deleting in a state directory that does not exist is no error and creates nothing.
  set_state_dir(home_.path("nowhere/deeper").string());
  EXPECT_TRUE(setup_state_write("agents/vuviriro.json", json::value(nullptr)));
  EXPECT_FALSE(fs::exists(home_.path("nowhere")));

  // A stored JSON null reads like a missing file.
  kit::write_text(home_.path("nowhere/deeper/routing.json"), " null ");
  // The blanks around null show that the content is parsed, not compared as text.
  EXPECT_TRUE(setup_state_read("routing.json")->is_null());
}

TEST_F(SetupState, FailuresNameTheFile) {
  struct row {
    std::string_view name;
    std::string content;
    std::string error;
  };
  const row rows[] = {
      {"empty", "", "routing.json: EOF while parsing a value at line 1 column 1"},
      {"two values", "{}\n{}", "routing.json: trailing characters at line 2 column 1"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "routing.json: byte-order mark is not allowed at line 1 column 1"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    kit::write_text(default_dir() / "routing.json", r.content);
    EXPECT_EQ(error_text(setup_state_read("routing.json")), r.error);
    // A failed read leaves the unreadable content in place, byte for byte.
    EXPECT_EQ(kit::read_text(default_dir() / "routing.json"), r.content);
  }

  // A folder in the way of the file: the read fails with the I/O error.
  fs::create_directories(default_dir() / "state.json" / "inner");
  // The message starts with the name that was asked for, not the full path, and ends with the
  // Linux error number.
  EXPECT_EQ(error_text(setup_state_read("state.json")), "state.json: Is a directory (os error 21)");
  // The rename fails: the temporary file is gone and the target unchanged.
  auto renamed = setup_state_write("state.json", json::value(1));
  ASSERT_FALSE(renamed);
  EXPECT_EQ(error_text(renamed), "state.json: Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(default_dir() / "state.json.tmp"));
  // The inner folder serves as a marker: it would be gone if the write had cleared the way for its
  // file.
  EXPECT_TRUE(fs::is_directory(default_dir() / "state.json" / "inner"));
  // The delete fails.
  EXPECT_EQ(error_text(setup_state_write("state.json", json::value(nullptr))),
            "state.json: Is a directory (os error 21)");

  // The folder cannot be created.
  kit::write_text(default_dir() / "agents", "a file");
  // "agents" is now a plain file, so it cannot serve as the parent folder.
  EXPECT_EQ(error_text(setup_state_write("agents/vuviriro.json", json::value(1))),
            "agents/vuviriro.json: Not a directory (os error 20)");

  // Too deep to read again.
  const auto deep = json::value::parse(kit::nested_arrays(128));
  // The value is refused before it is stored, and the message blames the argument instead of
  // naming the file.
  EXPECT_EQ(error_text(setup_state_write("install.json", deep)),
            "invalid args `value` for command `setup_state_write`: recursion limit exceeded");
}

}  // namespace
}  // namespace tovane::config
