/*
 * Drives joins to the end against a temporary home folder and checks what they leave on disk, what
 * they answer and when they start the team runtime. Most tests hand a ready grant to finish_join;
 * the later ones go through join_with_code, which first redeems a code at a fake team server. The
 * runtime start is replaced by a recorder that reloads the config and the keys when it is called,
 * so a test can tell whether both saves came before it. A join saves the key first, then the
 * config entry, and starts the runtime last. The failure tests break one of those steps and check
 * that the later ones did not happen.
 */
#include "hub/join/code_join.hpp"
#include "hub/join/join_completion.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app/test_app.hpp"
#include "config/config_file.hpp"
#include "home/temp_home.hpp"
#include "hub/hub_keys.hpp"
#include "json/writer.hpp"
#include "net/fake_team_server.hpp"
#include "net/run_sync.hpp"
#include "platform/data_protection.hpp"

namespace tovane::hub {
namespace {

namespace fs = std::filesystem;
using kit::scripted_reply;

// Both fingerprints are in the normalised form a join accepts, 64 lower-case hex digits. The first
// 12 digits become the id of the server entry and of its key, so this one gives "0123456789ab" and
// fp_b gives "fedcba987654".
const std::string fp_a = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string fp_b = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

// What the team runtime's start saw on disk when it was called.
struct start_record {
  // Counts across the whole test, while config and keys are overwritten by each call and so show
  // the latest start.
  int calls = 0;
  config::AppConfig config;
  hub_key_map keys;
};

// Shared fixture of the join tests. Members are built in order of declaration and destroyed in
// reverse, so the temporary home is in place before the app is made and outlasts it.
class join : public ::testing::Test {
 protected:
  // These two names come back in the redeem request, as its display_name and device_name, so they
  // must be fixed for the body comparison in the code test.
  void SetUp() override {
    home_.set_env("USERNAME", "Anna");
    home_.set_env("COMPUTERNAME", "WERKPLEK-1");
  }

  // The returned starter reads the files at the moment it is called, not when it is made. It holds
  // the fixture by pointer, so it must not be called after the test ends. The lock is needed
  // because joins run on the app's executor while the test thread reads the record through
  // started().
  team_runtime_starter recorder() {
    return [this](framework::app&) {
      std::lock_guard lock(mutex_);
      ++started_.calls;
      started_.config = config::load_config();
      started_.keys = load_hub_keys();
    };
  }
  // Returns a copy taken under the lock, so the caller can compare it without holding the mutex.
  start_record started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  // Blocks the test thread until the join coroutine has finished on the app's executor, so files
  // and record can be checked right after it returns.
  framework::command_result finish(JoinGrant grant) {
    return kit::run_sync(app_.executor(), finish_join(app_, std::move(grant), recorder()));
  }
  // Gives one string for both outcomes: the compact JSON of an answer or the text of an error. An
  // error has to be a JSON string for this to work.
  static std::string text_of(const framework::command_result& r) {
    return r ? json::write_compact(*r) : r.error().get<std::string>();
  }
  fs::path config_file() const { return home_.app_dir() / "config.json"; }
  fs::path keys_file() const { return home_.app_dir() / "hub-keys.json"; }
  // Both files' bytes, to show that nothing was written.
  std::pair<std::string, std::string> files() const {
    // A path that is absent or is a directory gives "-", so comparing two snapshots also notices a
    // file that appeared or went away, and a directory put there by a test is not read as a file.
    const auto bytes = [](const fs::path& p) { return fs::is_regular_file(p) ? kit::read_text(p) : std::string("-"); };
    return {bytes(config_file()), bytes(keys_file())};
  }
  // A machine that already knows a server: entry "aaaaaaaaaaaa" active, with its key.
  void seed_earlier_server() {
    // The fields go by position: id, name, address, fingerprint, own flag, device id, role.
    config::ServerEntry earlier{"aaaaaaaaaaaa", "Oud",   "https://oud.example", std::string(64, 'a'), false,
                                "d-0",          "member"};
    // The ASSERT macros return from the enclosing function, which is why this helper must return
    // void; a failure here ends the helper but not the test that called it.
    ASSERT_TRUE(config::update_config([&](config::AppConfig& c) {
      c.servers = {earlier};
      c.active_server = earlier.id;
    }));
    ASSERT_TRUE(save_hub_keys({{"aaaaaaaaaaaa", "old-key"}}));
  }

  kit::temp_home home_;
  kit::test_app app_;
  std::mutex mutex_;
  start_record started_;
};

// The summary carries neither the key nor the device id. Its members come in alphabetical order,
// and the angle brackets in the name stay unescaped.
TEST_F(join, a_first_join_writes_both_files_before_the_start_and_answers_the_summary_byte_for_byte) {
  const auto reply = finish({"KEY-1", "Team <b>Noord</b>", "admin", "https://team.example:8443", fp_a, "dev-7"});
  EXPECT_EQ(text_of(reply),
            R"({"cert_fp":")" + fp_a +
                R"(","name":"Team <b>Noord</b>","role":"admin","steps":[)"
                R"({"detail":"vingerafdruk bevestigd","label":"Verbonden met Team <b>Noord</b>","ok":true},)"
                R"({"detail":"alleen op dit apparaat","label":"Je sleutel is veilig opgeslagen","ok":true},)"
                R"({"detail":"admin","label":"Je bent beheerder van deze server","ok":true}],)"
                R"("url":"https://team.example:8443"})");

  const config::ServerEntry expected{
      "0123456789ab", "Team <b>Noord</b>", "https://team.example:8443", fp_a, false, "dev-7", "admin"};
  // The record was filled inside the start, so finding the entry, the active id and the key in it
  // proves that both saves were complete by then.
  const auto seen = started();
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.config.servers, std::vector<config::ServerEntry>{expected});
  EXPECT_EQ(seen.config.active_server, "0123456789ab");
  EXPECT_EQ(seen.keys, (hub_key_map{{"0123456789ab", "KEY-1"}}));

  // Comparing with a default config plus this one entry shows that the join changed no other
  // setting.
  config::AppConfig defaults_with_entry;
  defaults_with_entry.servers = {expected};
  defaults_with_entry.active_server = "0123456789ab";
  EXPECT_EQ(config::load_config(), defaults_with_entry);
  // The key must not lie on disk as plain text, and the file must be readable and writable by its
  // owner alone. The mask 0777 drops the file type bits that st_mode also holds.
  EXPECT_TRUE(platform::looks_protected(kit::read_text(keys_file())));
  struct stat st {};
  ASSERT_EQ(::stat(keys_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The role is compared as it stands: "Admin" with a capital and "admin " with a trailing space
// both count as a plain member. The detail repeats the role unchanged, even when it is empty.
TEST_F(join, the_third_step_names_an_admin_only_for_exactly_admin) {
  struct row {
    std::string role, label;
  };
  // clang-format off
  const std::vector<row> rows = {
      {"admin", "Je bent beheerder van deze server"},
      {"Admin", "Je bent lid van deze server"},
      {"admin ", "Je bent lid van deze server"},
      {"operator", "Je bent lid van deze server"},
      {"member", "Je bent lid van deze server"},
      {"", "Je bent lid van deze server"},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.role);
    // Each row uses the same fingerprint, so from the second row on this is a rejoin of the same
    // server, which must succeed as well.
    const auto reply = finish({"k", "S", r.role, "https://s", fp_a, std::nullopt});
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["steps"][2]["label"], r.label);
    EXPECT_EQ((*reply)["steps"][2]["detail"], r.role);
  }
}

// Before the join the list reads 0123456789ab, aaaaaaaaaaaa, bbbbbbbbbbbb, 0123456789ab. The join
// drops both entries with its own id and appends the new one, which leaves three: aaaaaaaaaaaa,
// bbbbbbbbbbbb, 0123456789ab.
TEST_F(join, a_rejoin_replaces_every_entry_with_its_id_and_keeps_the_others) {
  seed_earlier_server();
  // Has the same address as the joined server but another id. It has to survive, because entries
  // are matched by id and not by address.
  const config::ServerEntry same_url_other_id{
      "bbbbbbbbbbbb", "Oud-2", "https://team.example", std::string(64, 'b'), false, std::nullopt, "member"};
  // Differs from the new entry in name, address, own flag, device id and role, so anything carried
  // over from the old entry would show up in the comparison.
  const config::ServerEntry twin1{"0123456789ab", "Twin", "https://x", fp_a, true, "d", "admin"};
  ASSERT_TRUE(config::update_config([&](config::AppConfig& c) {
    c.servers.insert(c.servers.begin(), twin1);
    c.servers.push_back(same_url_other_id);
    c.servers.push_back(twin1);
    // A setting that has nothing to do with the servers, changed from its default to show that the
    // join keeps it.
    c.engine_url = "http://127.0.0.1:9999";
  }));
  ASSERT_TRUE(update_hub_keys([](hub_key_map& k) {
    k["0123456789ab"] = "stale";
    k["bbbbbbbbbbbb"] = "key-b";
  }));

  // The device id is an empty string here, which must be stored as such and not turned into an
  // absent one.
  ASSERT_TRUE(finish({"fresh", "Team", "member", "https://team.example", fp_a, std::string()}));
  const auto cfg = config::load_config();
  ASSERT_EQ(cfg.servers.size(), 3u);
  EXPECT_EQ(cfg.servers[0].id, "aaaaaaaaaaaa");
  EXPECT_EQ(cfg.servers[1], same_url_other_id);
  EXPECT_EQ(cfg.servers[2], (config::ServerEntry{"0123456789ab", "Team", "https://team.example", fp_a, false,
                                                 std::string(), "member"}));
  EXPECT_EQ(cfg.active_server, "0123456789ab");
  EXPECT_EQ(cfg.engine_url, "http://127.0.0.1:9999");
  EXPECT_EQ(load_hub_keys(),
            (hub_key_map{{"aaaaaaaaaaaa", "old-key"}, {"bbbbbbbbbbbb", "key-b"}, {"0123456789ab", "fresh"}}));
}

// Each row makes one save fail and names how far the join may get. Because the key is saved before
// the config entry, a failing keys save leaves config.json alone, while a failing config save
// leaves the new key already stored. In neither case may the runtime be started.
TEST_F(join, each_failing_save_stops_the_join_before_the_start) {
  struct row {
    const char* name;
    std::function<void(const fs::path& config, const fs::path& keys)> break_it;
    bool keys_written;
    std::string error_end;
  };
  // clang-format off
  const std::vector<row> rows = {
      {"keys file cannot be read", [](const fs::path&, const fs::path& keys) {
         // A directory under the file's name makes reading it fail, whatever rights the test runs
         // with.
         fs::remove(keys);
         fs::create_directories(keys);
       }, false,
       "Is a directory (os error 21)"},
      {"protection key cannot be made",
       [](const fs::path&, const fs::path& keys) {
         // A machine without stored keys whose protection key cannot be made.
         fs::remove(keys);
         // The stored keys are removed first, then the protection key gives way to a directory, so
         // that saving the new key has nothing to protect it with.
         fs::remove(*platform::protection_key_path());
         fs::create_directories(*platform::protection_key_path());
       }, false, ""},
      {"config file cannot be read", [](const fs::path& config, const fs::path&) {
         fs::remove(config);
         fs::create_directories(config);
       }, true,
       "Is a directory (os error 21)"},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Rows share one fixture, so whatever the row before left behind, directories in place of
    // files included, has to go before seeding can write normal files again.
    fs::remove_all(home_.root() / "home");
    fs::remove_all(home_.app_dir());
    if (const auto key = platform::protection_key_path()) fs::remove_all(*key);
    seed_earlier_server();
    // Taken before the files are broken, so it holds the seeded contents.
    const auto before = files();
    r.break_it(config_file(), keys_file());
    const int calls_before = started().calls;

    const auto reply = finish({"new-key", "Team", "member", "https://team.example", fp_a, std::nullopt});
    ASSERT_FALSE(reply);
    // An empty error_end matches any text, so for that row the check below that the text is not
    // empty is what counts.
    EXPECT_TRUE(text_of(reply).ends_with(r.error_end)) << text_of(reply);
    EXPECT_FALSE(text_of(reply).empty());
    EXPECT_EQ(started().calls, calls_before) << "the runtime is not restarted";
    if (r.keys_written) {
      // The old key stays next to the new one, although no config entry for the new server was
      // written.
      EXPECT_EQ(load_hub_keys(), (hub_key_map{{"aaaaaaaaaaaa", "old-key"}, {"0123456789ab", "new-key"}}));
    } else {
      EXPECT_EQ(files().first, before.first) << "config.json is untouched";
      // The row may have put a directory here or removed the file, and then there are no bytes to
      // compare.
      if (fs::is_regular_file(keys_file())) {
        EXPECT_EQ(files().second, before.second);
      }
    }
    if (fs::is_regular_file(config_file())) {
      EXPECT_EQ(files().first, before.first);
    }
  }
}

// Both variables have to go, because without XDG_CONFIG_HOME the config folder is found through
// HOME. The keys are saved first, so the error is the one from that step.
TEST_F(join, without_a_config_folder_the_join_fails_with_the_keys_text) {
  home_.set_env("XDG_CONFIG_HOME", std::nullopt);
  home_.set_env("HOME", std::nullopt);
  const auto reply = finish({"k", "S", "member", "https://s", fp_a, std::nullopt});
  EXPECT_EQ(text_of(reply), "geen configuratiemap");
  EXPECT_EQ(started().calls, 0);
}

TEST_F(join, a_fingerprint_that_is_not_normalised_stores_nothing) {
  // The first value has 11 digits, one too few even for an id. The last has the full 64, but with
  // capital A and B, so the length alone is not enough to pass.
  for (const std::string& fp : {std::string("0123456789a"), std::string(""), "0123456789AB" + fp_a.substr(12)}) {
    SCOPED_TRACE(fp);
    EXPECT_EQ(text_of(finish({"k", "S", "member", "https://s", fp, std::nullopt})), "ongeldige vingerafdruk");
  }
  // Not even the folder was made, so the fingerprint is checked before anything touches the disk.
  EXPECT_FALSE(fs::exists(home_.app_dir()));
  EXPECT_EQ(started().calls, 0);
}

// Both joins change the same two files. If one wrote back a copy it had read before the other's
// save, a key or an entry would be lost.
TEST_F(join, two_joins_at_once_keep_both_keys_and_entries_and_the_later_is_active) {
  seed_earlier_server();
  std::vector<std::future<std::optional<framework::command_result>>> runs;
  for (const auto& [fp, key] : {std::pair{fp_a, "key-a"}, std::pair{fp_b, "key-b"}}) {
    // Both coroutines are spawned before any result is awaited, so their steps may interleave.
    runs.push_back(boost::asio::co_spawn(
        app_.executor(),
        kit::into_optional(finish_join(app_, {key, "S", "member", "https://s", fp, std::nullopt}, recorder())),
        boost::asio::use_future));
  }
  // get() waits for the join, and the star takes the command result out of its optional, so it is
  // the result's success that is tested.
  for (auto& run : runs) ASSERT_TRUE(*run.get());
  const auto cfg = config::load_config();
  // One seeded entry plus one for each join.
  ASSERT_EQ(cfg.servers.size(), 3u);
  EXPECT_EQ(load_hub_keys(),
            (hub_key_map{{"aaaaaaaaaaaa", "old-key"}, {"0123456789ab", "key-a"}, {"fedcba987654", "key-b"}}));
  // The join whose entry was written last is the active one.
  EXPECT_EQ(cfg.active_server, cfg.servers.back().id);
  EXPECT_EQ(started().calls, 2);
  // Each start follows its own join's save, so the start that runs last comes after both saves and
  // must have seen the final active server.
  EXPECT_EQ(started().config.active_server, cfg.active_server);
}

// Adds a fake team server to the join fixture, so that a code is redeemed over a real connection
// before the grant is finished. The recorder still takes the place of the runtime start.
class code_join : public join {
 protected:
  framework::command_result join_code(std::string url, std::string code, std::string fp, std::string kind) {
    return kit::run_sync(app_.executor(), join_with_code(app_, url, code, fp, kind, recorder()));
  }
  kit::fake_team_server server_;
};

TEST_F(code_join, the_right_code_stores_the_server_and_answers_the_summary) {
  server_.accept_code(
      "ABCD-1234", {{"key", "device-key"}, {"server_name", "Team Noord"}, {"role", "member"}, {"device_id", "dev-1"}});
  // The input is untidy on purpose. White space around the address and the code is dropped, the
  // path "/pad/" is cut off, and the fingerprint with colons is reduced to plain digits, as the
  // stored entry and the request body show.
  const auto reply =
      join_code(" " + server_.url() + "/pad/ ", " ABCD-1234\n", server_.certificate().fingerprint_colons(), "invite");
  ASSERT_TRUE(reply) << text_of(reply);
  EXPECT_EQ((*reply)["steps"][0]["label"], "Verbonden met Team Noord");
  EXPECT_EQ((*reply)["cert_fp"], server_.pin());
  EXPECT_EQ((*reply)["url"], server_.url());
  const auto cfg = config::load_config();
  ASSERT_EQ(cfg.servers.size(), 1u);
  // The entry joins two sources: name, device id and role come from the server's reply, address
  // and fingerprint from the cleaned input.
  EXPECT_EQ(cfg.servers[0], (config::ServerEntry{server_.pin().substr(0, 12), "Team Noord", server_.url(),
                                                 server_.pin(), false, "dev-1", "member"}));
  EXPECT_EQ(cfg.active_server, server_.pin().substr(0, 12));
  EXPECT_EQ(hub_key_for(server_.pin().substr(0, 12)), "device-key");
  EXPECT_EQ(started().calls, 1);
  const auto log = server_.server().requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].body,
            R"({"code":"ABCD-1234","device_name":"WERKPLEK-1","display_name":"Anna","platform":"windows"})");
}

// The three rows fail at different points: the server refuses the code, the certificate does not
// match the expected fingerprint, and a fingerprint of 63 digits is refused before any connection.
TEST_F(code_join, a_refusal_or_a_changed_certificate_writes_nothing) {
  seed_earlier_server();
  const auto before = files();
  server_.accept_code("RIGHT", {{"key", "k"}});
  // A valid fingerprint of a certificate the server does not use, so the connection fails although
  // the code is right.
  const auto other = kit::test_certificate::self_signed();
  struct row {
    std::string code, fp, expected;
  };
  const std::vector<row> rows = {
      {"WRONG", server_.pin(), "Deze code klopt niet of is verlopen."},
      {"RIGHT", other.fingerprint(),
       "Geen verbinding met " + server_.url() + ": error sending request for url (" +
           server_.url("/api/hub/invites/redeem") + ")"},
      {"RIGHT", server_.pin().substr(1), "ongeldige vingerafdruk"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.expected);
    EXPECT_EQ(text_of(join_code(server_.url(), r.code, r.fp, "invite")), r.expected);
    // The earlier server's entry and key must be left byte for byte as they were.
    EXPECT_EQ(files(), before);
  }
  // With the wrong certificate the connection ends before the request is sent, so the code is not
  // given away to that server.
  EXPECT_EQ(server_.server().requests().size(), 1u) << "only the wrong code reached the server";
  EXPECT_EQ(started().calls, 0);
}

TEST_F(code_join, checks_run_in_the_order_address_fingerprint_kind) {
  struct row {
    std::string url, fp, kind, expected;
  };
  // Rows with a bad address also carry the bad fingerprint "zz", and the address error must win.
  // The row with 63 digits and kind "x" shows the fingerprint coming before the kind. The kind
  // itself must match exactly: "Invite", "invites" and " invite" are all refused, without trimming
  // or folding case.
  const std::vector<row> rows = {
      {"http://x", "zz", "Invite", "Alleen https:// is toegestaan voor een Tovane Server."},
      {"https://user@host", "zz", "Invite", "Geen geldig adres."},
      {"", "zz", "", "Geen geldig adres."},
      {"https://a b", "zz", "", "Geen geldig adres."},
      {server_.url(), std::string(63, 'a'), "x", "ongeldige vingerafdruk"},
      {server_.url(), std::string(65, 'a'), "invite", "ongeldige vingerafdruk"},
      {server_.url(), std::string(63, 'a') + "g", "invite", "ongeldige vingerafdruk"},
      {server_.url(), server_.pin(), "Invite", "onbekende koppelcode-soort"},
      {server_.url(), server_.pin(), "invites", "onbekende koppelcode-soort"},
      {server_.url(), server_.pin(), " invite", "onbekende koppelcode-soort"},
      {server_.url(), server_.pin(), "", "onbekende koppelcode-soort"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.url + " " + r.fp + " " + r.kind);
    EXPECT_EQ(text_of(join_code(r.url, "c", r.fp, r.kind)), r.expected);
  }
  // All the checks ran before any connection was opened, even in the rows that name the running
  // server.
  EXPECT_EQ(server_.server().connections(), 0u);
  EXPECT_FALSE(fs::exists(home_.app_dir()));
}

}  // namespace
}  // namespace tovane::hub
