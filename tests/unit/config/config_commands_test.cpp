/*
 * Checks the commands that pages call to read and replace the stored record, and the slot that
 * holds cloud credentials until they are taken. The tests write config.json through a command,
 * save_config or plain text, call a command as one of three kinds of page, and then look at both
 * the answer and the bytes on disk. A refused or failed command must leave the stored file as it
 * was. Credentials are protected on their way into the file and unprotected on their way out,
 * which also depends on a key kept in another file.
 */
#include "config/config_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include <csignal>

#include <sys/resource.h>

#include "config/config_file.hpp"
#include "config_print.hpp"
#include "home/temp_home.hpp"
#include "json/nested_arrays.hpp"
#include "json/reader.hpp"
#include "stored_files.hpp"
#include "json/tree.hpp"
#include "json/writer.hpp"
#include "platform/data_protection.hpp"

namespace tovane::config {
namespace {

namespace fs = std::filesystem;

// The page kinds differ in one flag each. An embedded page may change start_cmd and stop_cmd, a
// page with neither flag may not, and the team proxy's origin gets null in place of waiting
// credentials.
constexpr caller_page own_page{.embedded = true};
constexpr caller_page engine_page{};
constexpr caller_page proxy_page{.team_proxy_origin = true};

// Every test gets its own temp_home, so config.json does not exist until the test writes it.
class ConfigCommands : public ::testing::Test {
 protected:
  fs::path config_path() const { return home_.app_dir() / "config.json"; }
  std::string stored_text() const { return kit::read_text(config_path()); }
  // A command's error is a JSON value; the tests expect it to hold a string, and
  // get<std::string>() fails on another kind.
  static std::string error_text(const framework::command_result& r) { return r.error().get<std::string>(); }

  kit::temp_home home_;
};

TEST_F(ConfigCommands, GetConfigAnswersTheWholeRecordCompactly) {
  auto answer = get_config(own_page);
  ASSERT_TRUE(answer);
  // The compact text keeps the member order of config.json, so comparing it whole fixes the order
  // as well as the values.
  EXPECT_EQ(json::write_compact(*answer),
            R"({"engine_url":"http://localhost:8765","launch_agent":"com.kestrane.tovane","start_cmd":null,)"
            R"("stop_cmd":null,"shortcut":"Alt+Space","check_updates":true,"update_endpoint":null,)"
            R"("managed_engine":true,"ollama_managed":true,"reuse_external_engine":true,"setup_completed":null,)"
            R"("setup_progress":null,"last_run_version":null,"installed_bundle":null,"pending_cloud_credentials":null,)"
            R"("state_dir":null,"servers":[],"active_server":null,"own_member_off":false,"own_import_done":false,)"
            R"("update_snoozed_until":null})");
  // Without a file setup_completed was null above. A file that exists but lacks the member, here
  // an empty one, is answered as "legacy".
  kit::write_text(config_path(), "");
  EXPECT_EQ((*get_config(own_page))["setup_completed"], "legacy");
}

TEST_F(ConfigCommands, SetConfigReplacesTheWholeRecord) {
  // Fields that the next command does not mention, to show that it replaces the record and does
  // not merge into it.
  AppConfig stored;
  stored.servers.push_back(ServerEntry{.id = "a"});
  stored.active_server = "a";
  stored.setup_completed = "1";
  ASSERT_TRUE(save_config(stored));

  ASSERT_TRUE(set_config(json::value::parse(R"({"engine_url":"http://e:1","extra":1})"), own_page));
  AppConfig expected;
  // The stored servers, active_server and setup_completed are expected back at their defaults,
  // since the command named engine_url and nothing else it knows.
  expected.engine_url = "http://e:1";
  EXPECT_EQ(load_config(), expected);
  EXPECT_EQ(stored_text().find("extra"), std::string::npos);

  ASSERT_TRUE(set_config(json::value::parse(R"(["a","b","c"])"), own_page));
  // The array form fills by position: "a" is engine_url, "b" launch_agent and "c" start_cmd.
  EXPECT_EQ(load_config().start_cmd, "c");

  // get_config then set_config with the unchanged object keeps the adjusted record.
  kit::write_text(config_path(), R"({"shortcut":"Ctrl+1"})");
  home_.set_env("TOVANE_DESKTOP_PROFILE", std::nullopt);
  ASSERT_TRUE(set_config(*get_config(own_page), own_page));
  EXPECT_EQ(load_config().setup_completed, "legacy");
  EXPECT_EQ(load_config().shortcut, "Ctrl+1");
}

TEST_F(ConfigCommands, SetConfigRefusalsLeaveTheFileAlone) {
  ASSERT_TRUE(save_config(AppConfig{}));
  // The bytes on disk, compared after every refusal; an equal record written in another layout
  // would fail too.
  const std::string before = stored_text();
  struct row {
    std::string_view name;
    json::value cfg;
    caller_page caller;
    std::string error;
  };
  // The last two rows start from a record whose commands are absent. Setting stop_cmd to ""
  // therefore counts as a change, since empty and absent are different values. The deep row is
  // refused although it is already parsed, because its text could not be loaded again.
  const row rows[] = {
      {"snooze as a number", json::value::parse(R"({"update_snoozed_until":5})"), own_page,
       "invalid args `cfg` for command `set_config`: invalid type: integer `5`, expected a string or null for "
       "`update_snoozed_until`"},
      {"null", json::value(nullptr), own_page,
       "invalid args `cfg` for command `set_config`: invalid type: null, expected struct AppConfig"},
      {"servers null", json::value::parse(R"({"servers":null})"), own_page,
       "invalid args `cfg` for command `set_config`: invalid type: null, expected a sequence for `servers`"},
      {"too deep to load again", json::value::parse(R"({"setup_progress":)" + kit::nested_arrays(127) + "}"), own_page,
       "invalid args `cfg` for command `set_config`: recursion limit exceeded"},
      {"engine page changes start_cmd", json::value::parse(R"({"start_cmd":"calc"})"), engine_page,
       "start_cmd and stop_cmd can only be changed from the app's own pages"},
      {"engine page changes stop_cmd", json::value::parse(R"({"stop_cmd":""})"), engine_page,
       "start_cmd and stop_cmd can only be changed from the app's own pages"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto answer = set_config(r.cfg, r.caller);
    ASSERT_FALSE(answer);
    EXPECT_EQ(error_text(answer), r.error);
    EXPECT_EQ(stored_text(), before);
  }
  // At the limit it is stored and loads again.
  const auto deepest = json::value::parse(R"({"setup_progress":)" + kit::nested_arrays(126) + "}");
  ASSERT_TRUE(set_config(deepest, own_page));
  EXPECT_TRUE(load_config().setup_progress);
  // Engine pages may change everything else when the commands stay as stored.
  ASSERT_TRUE(set_config(json::value::parse(R"({"shortcut":"F1","start_cmd":null})"), engine_page));
  // The null start_cmd in that call equals the stored absent one, so the engine page changed no
  // command and was let through.
  EXPECT_EQ(load_config().shortcut, "F1");
}

TEST_F(ConfigCommands, AProgressRecordOfManyMembersIsStoredAndLoadsAgain) {
  // 40,000 members (818 kB of config.json), written in descending order of their names.
  constexpr int members = 40000;
  std::string text = "{";
  for (int i = members - 1; i >= 0; --i) {
    std::string name = std::to_string(i);
    // Padding to six digits makes the order of the names follow the numbers: 7 becomes "000007"
    // and sorts before "000010". Without it "10" would come before "7".
    name.insert(0, 6 - name.size(), '0');
    // The loop counts down, so the entry for 0 is written last and closes the object where the
    // others add a comma.
    text += "\"step_" + name + "\":\"done " + std::to_string(i) + (i == 0 ? "\"}" : "\",");
  }
  auto progress = json::parse_strict(text);
  ASSERT_TRUE(progress);
  ASSERT_TRUE(set_config(json::value{{"setup_progress", *progress}}, own_page));
  EXPECT_GT(stored_text().size(), 800'000u);

  const auto loaded = load_config().setup_progress;
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), static_cast<std::size_t>(members));
  // The input was in descending order, so the loaded value equals its sorted form and not the text
  // as sent.
  EXPECT_EQ(*loaded, json::with_sorted_members(*progress));
  EXPECT_EQ(loaded->begin().key(), "step_000000");
  // The last member after sorting is step_039999, whose text carries the unpadded number.
  EXPECT_EQ(loaded->back(), "done 39999");
  EXPECT_EQ((*get_config(own_page))["setup_progress"], *loaded);
}

TEST_F(ConfigCommands, SetConfigNeverWritesOverAStoredFileItCannotRead) {
  const auto cfg = json::value::parse(R"({"shortcut":"F2"})");
  for (const auto& r : unreadable_stored_files) {
    SCOPED_TRACE(r.name);
    // The folder is rebuilt for every row, so that the entry made by the row stands alone in it
    // and the check at the end can name it.
    fs::remove_all(home_.app_dir());
    fs::create_directories(home_.app_dir());
    r.make(config_path());
    // Reading does not fail on such a file: the page gets the defaults. That is why the writing
    // command has to notice the read failure itself, or those defaults would replace the stored
    // file.
    EXPECT_EQ((*get_config(own_page))["shortcut"], "Alt+Space");
    for (const caller_page& caller : {own_page, engine_page}) {
      auto answer = set_config(cfg, caller);
      ASSERT_FALSE(answer);
      EXPECT_EQ(error_text(answer), r.error);
    }
    // Nothing was written or moved: the folder holds the unreadable entry alone.
    std::vector<fs::path> entries{fs::directory_iterator(home_.app_dir()), fs::directory_iterator()};
    // The lone entry also rules out a kept copy and a leftover temporary file.
    EXPECT_EQ(entries, std::vector<fs::path>{config_path()});
  }
}

TEST_F(ConfigCommands, SetConfigKeepsAStoredTextThatIsNotARecord) {
  struct row {
    std::string_view name;
    std::string text;
    json::value setup_completed;
  };
  // Both texts mention setup_completed, yet neither gives its stored "1". Bytes that are not UTF-8
  // leave the mark out, while broken syntax counts as a file without the member and yields
  // "legacy".
  const row rows[] = {
      {"not UTF-8", "{\"setup_completed\":\"1\",\"shortcut\":\"\xE9\"}", nullptr},
      {"bad syntax", R"({"setup_completed":"1",)", "legacy"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(home_.app_dir());
    kit::write_text(config_path(), r.text);
    auto before = get_config(own_page);
    EXPECT_EQ((*before)["setup_completed"], r.setup_completed);
    EXPECT_EQ((*before)["shortcut"], "Alt+Space");

    // The save reports the kept file on standard error; capturing keeps that line out of the test
    // output.
    testing::internal::CaptureStderr();
    const auto answer = set_config(json::value::parse(R"({"shortcut":"F2"})"), own_page);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*get_config(own_page))["shortcut"], "F2");
    const auto kept = kept_files(config_path());
    ASSERT_EQ(kept.size(), 1u);
    // The kept file must hold the old bytes unchanged, including those that are not UTF-8.
    EXPECT_EQ(kit::read_text(kept[0]), r.text);
  }
}

TEST_F(ConfigCommands, StashedCredentialsAreNeverInTheClearAndTakenOnce) {
  const auto credentials = json::value::parse(R"({"token":"sEcReT-t0ken","identity":{"sub":"u1","email":"a@b"}})");
  ASSERT_TRUE(stash_cloud_credentials(credentials));
  const std::string text = stored_text();
  // Member names such as "identity" must be gone as well as the values, so the value has to be
  // protected as a whole.
  for (const char* clear : {"sEcReT-t0ken", "identity", "a@b"}) EXPECT_EQ(text.find(clear), std::string::npos) << clear;

  // get_config answers it unprotected (members sorted), except to the team proxy's origin.
  EXPECT_EQ(json::write_compact((*get_config(own_page))["pending_cloud_credentials"]),
            R"({"identity":{"email":"a@b","sub":"u1"},"token":"sEcReT-t0ken"})");
  EXPECT_TRUE((*get_config(proxy_page))["pending_cloud_credentials"].is_null());

  // Writing back get_config's answer keeps the value waiting, protected again.
  ASSERT_TRUE(set_config(*get_config(own_page), own_page));
  // get_config handed out the clear value, so set_config must protect it again before it saves.
  EXPECT_EQ(stored_text().find("sEcReT-t0ken"), std::string::npos);

  auto taken = take_cloud_credentials();
  ASSERT_TRUE(taken);
  // The value comes back with sorted members, identity before token, although it was stashed the
  // other way round.
  EXPECT_EQ(*taken, json::with_sorted_members(credentials));
  EXPECT_TRUE(load_config().pending_cloud_credentials == std::nullopt);
  // A second take answers null and writes nothing.
  fs::remove(config_path());
  auto second = take_cloud_credentials();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->is_null());
  // The file was removed just before the second take, so a save by it would show as a new file.
  EXPECT_FALSE(fs::exists(config_path()));
}

TEST_F(ConfigCommands, StashReplacesAndNullEmptiesTheSlot) {
  ASSERT_TRUE(stash_cloud_credentials(json::value("first")));
  ASSERT_TRUE(stash_cloud_credentials(json::value::parse(R"([1,"second"])")));
  // The second stash came before any take, so "first" is gone: there is one slot and no queue.
  EXPECT_EQ(*take_cloud_credentials(), json::value::parse(R"([1,"second"])"));
  ASSERT_TRUE(stash_cloud_credentials(json::value(nullptr)));
  EXPECT_NE(stored_text().find("\"pending_cloud_credentials\": null"), std::string::npos);
  // A stashed null and an empty slot look the same to take, and neither is an error.
  EXPECT_TRUE(take_cloud_credentials()->is_null());

  // Stash saves the loaded record whole, with its legacy mark.
  kit::write_text(config_path(), "{}");
  ASSERT_TRUE(stash_cloud_credentials(json::value(1)));
  EXPECT_EQ(load_config().setup_completed, "legacy");
  EXPECT_NE(stored_text().find("\"setup_completed\": \"legacy\""), std::string::npos);
}

TEST_F(ConfigCommands, ValueThatCannotBeProtectedIsNeverWritten) {
  ASSERT_TRUE(save_config(AppConfig{}));
  const std::string before = stored_text();
  // XDG_CONFIG_HOME is left as it is, so config.json still has its folder while the protection key
  // has none.
  home_.set_env("XDG_DATA_HOME", std::nullopt);
  home_.set_env("HOME", std::nullopt);
  auto stash = stash_cloud_credentials(json::value::parse(R"({"token":"t"})"));
  ASSERT_FALSE(stash);
  EXPECT_EQ(error_text(stash), "cannot protect the value: no folder for the protection key");
  // The same value through the other way in: set_config has to fail too and must not fall back to
  // storing it in the clear.
  auto set = set_config(json::value::parse(R"({"pending_cloud_credentials":{"token":"t"}})"), own_page);
  ASSERT_FALSE(set);
  EXPECT_EQ(stored_text(), before);
  // Nothing to protect: the command works.
  EXPECT_TRUE(stash_cloud_credentials(json::value(nullptr)));
}

TEST_F(ConfigCommands, PlainAndUnreadableSlotValues) {
  // A value that stands unprotected in the file is still answered and taken as it is, with its
  // members sorted.
  kit::write_text(config_path(), R"({"pending_cloud_credentials":{"b":1,"a":2}})");
  EXPECT_EQ(json::write_compact((*get_config(own_page))["pending_cloud_credentials"]), R"({"a":2,"b":1})");
  EXPECT_EQ(json::write_compact(*take_cloud_credentials()), R"({"a":2,"b":1})");

  // Sealed with a key that is gone (another user's): get_config answers null, take fails once.
  ASSERT_TRUE(stash_cloud_credentials(json::value("t")));
  // Without its key the sealed text can no longer be opened, though config.json itself still
  // loads.
  fs::remove(*platform::protection_key_path());
  EXPECT_TRUE((*get_config(own_page))["pending_cloud_credentials"].is_null());
  auto taken = take_cloud_credentials();
  ASSERT_FALSE(taken);
  EXPECT_TRUE(error_text(taken).starts_with("the waiting cloud credentials cannot be read: ")) << error_text(taken);
  // The failed take emptied the slot, so the error comes once and later calls answer null.
  EXPECT_TRUE(take_cloud_credentials()->is_null());
}

TEST_F(ConfigCommands, TakeWhoseSaveFailsKeepsTheValueInTheFile) {
  ASSERT_TRUE(stash_cloud_credentials(json::value("keep me")));
  // Writes beyond a small size fail (EFBIG) for every user, root included; reads still work.
  std::signal(SIGXFSZ, SIG_IGN);
  // SIGXFSZ ends the process by default. With the signal ignored, a write past the limit returns
  // an error that the command can report.
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  // Lowering the soft limit alone leaves the hard limit untouched, so the old value can be put
  // back without special rights. 64 bytes are far less than the text of a record.
  small.rlim_cur = 64;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto failed = take_cloud_credentials();
  ::setrlimit(RLIMIT_FSIZE, &old);
  // The limit holds for the whole process, so it is restored before the first assertion that could
  // leave the test early.
  ASSERT_FALSE(failed);
  EXPECT_EQ(error_text(failed), "File too large (os error 27)");
  // The value is handed out after the emptied record has been saved; when that save fails it stays
  // in the file, and this later take still finds it.
  EXPECT_EQ(*take_cloud_credentials(), json::value("keep me"));
}

}  // namespace
}  // namespace tovane::config
