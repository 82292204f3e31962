/*
 * Activates a server against a temporary home directory and reads the configuration back from disk
 * to see what was stored. Activation checks the address, then the fingerprint, and after that
 * reads the configuration, replaces the user's own server entry and saves. The tests follow that
 * order: a full round trip, a start without a configuration, refused input, and a configuration
 * that cannot be read. A directory put in the place of config.json serves as the unreadable file.
 */
#include "hub/own_server/server_activation.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/test_app.hpp"
#include "config/config_file.hpp"
#include "home/temp_home.hpp"
#include "net/run_sync.hpp"
#include "net/test_certificate.hpp"

namespace tovane::hub {
namespace {

namespace fs = std::filesystem;

// Has 64 hex digits, the length between the 63 and 65 that are refused below. The first 12 of them
// become the entry's id.
const std::string fp(64, 'e');

// Entries made here differ just in id and own, so a comparison of whole lists shows which ones
// stayed.
config::ServerEntry other_server(std::string id, bool own) {
  return {std::move(id), "S", "https://other.example", std::string(64, 'a'), own, "dev", "member"};
}

class server_activation : public ::testing::Test {
 protected:
  framework::command_result activate(std::string url, std::string cert_fp) {
    return kit::run_sync(app_.executor(), server_activate(app_, std::move(url), std::move(cert_fp)));
  }
  fs::path config_file() const { return home_.app_dir() / "config.json"; }

  // Members are built in this order and destroyed in reverse, so the temporary home is in place
  // before the app starts and outlives it.
  kit::temp_home home_;
  kit::test_app app_;
};

TEST_F(server_activation, stores_the_normalised_own_entry_last_and_keeps_everything_else) {
  const auto certificate = kit::test_certificate::self_signed();
  config::AppConfig cfg;
  // Holds two own entries, which must both go, and one foreign entry with the id that the new
  // entry will get. That one must stay, so removal goes by the own flag and not by the id.
  cfg.servers = {other_server("own-a", true), other_server("j1", false), other_server("own-b", true),
                 other_server("j2", false), other_server(certificate.fingerprint().substr(0, 12), false)};
  cfg.active_server = "own-a";
  cfg.engine_url = "http://127.0.0.1:1234";
  ASSERT_TRUE(config::save_config(cfg));

  // Twice: the second call leaves the same state.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // The spaces, the path and the last slash are dropped while the capitals of the host stay. The
    // fingerprint goes in with colons and is stored without them.
    const auto answer = activate("  https://Server.Local:8443/setup/ ", certificate.fingerprint_colons());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, nullptr);
    const auto after = config::load_config();
    const config::ServerEntry own{certificate.fingerprint().substr(0, 12),
                                  "Deze machine",
                                  "https://Server.Local:8443",
                                  certificate.fingerprint(),
                                  true,
                                  std::nullopt,
                                  "operator"};
    // The foreign entries keep their order and the new one comes last. In the second round the
    // entry of the first is itself the own entry to replace, so the list stays at four.
    const std::vector<config::ServerEntry> expected = {other_server("j1", false), other_server("j2", false),
                                                       other_server(certificate.fingerprint().substr(0, 12), false),
                                                       own};
    EXPECT_EQ(after.servers, expected);
    // The active choice is left alone, even though the entry with that id has just been replaced.
    EXPECT_EQ(after.active_server, "own-a");
    EXPECT_EQ(after.engine_url, "http://127.0.0.1:1234");
  }
  EXPECT_FALSE(fs::exists(home_.app_dir() / "hub-keys.json"));
}

TEST_F(server_activation, without_a_config_creates_it_with_the_defaults_and_the_own_entry) {
  ASSERT_TRUE(activate("10.0.0.5:8443", fp));
  const auto cfg = config::load_config();
  ASSERT_EQ(cfg.servers.size(), 1u);
  EXPECT_EQ(cfg.servers[0].url, "https://10.0.0.5:8443");
  EXPECT_EQ(cfg.servers[0].id, std::string(12, 'e'));
  EXPECT_EQ(cfg.engine_url, "http://localhost:8765");
  EXPECT_EQ(cfg.active_server, std::nullopt);
}

TEST_F(server_activation, refuses_bad_input_before_reading_or_writing_the_config) {
  struct row {
    const char* name;
    std::string url, cert_fp, error;
  };
  // The third row has two faults and gets the address error, which shows that the address is
  // checked first. The last row has 64 digits and one dash: colons are accepted as separators,
  // dashes are not.
  const std::vector<row> rows = {
      {"plain http", "http://server:8443", fp, "Alleen https:// is toegestaan voor een Tovane Server."},
      {"empty address", "https://", fp, "Geen geldig adres."},
      {"address and fingerprint bad", "https://a b", "xyz", "Geen geldig adres."},
      {"63 digits", "server:8443", std::string(63, 'a'), "ongeldige vingerafdruk"},
      {"65 digits", "server:8443", std::string(65, 'a'), "ongeldige vingerafdruk"},
      {"dashes", "server:8443", std::string(32, 'a') + "-" + std::string(32, 'a'), "ongeldige vingerafdruk"},
  };
  // An unreadable config.json would fail a read: the checks come first, so the answer is theirs.
  fs::create_directories(config_file());
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto answer = activate(r.url, r.cert_fp);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), r.error);
    EXPECT_TRUE(fs::is_directory(config_file()));
  }
}

TEST_F(server_activation, a_config_that_cannot_be_read_is_not_overwritten) {
  // A missing file gives the defaults, but a directory at this path makes the read itself fail,
  // and then activation must stop before it saves.
  fs::create_directories(config_file());
  const auto answer = activate("server:8443", fp);
  ASSERT_FALSE(answer);
  // Looks for just this part of the message, since the rest depends on the operating system.
  EXPECT_NE(answer.error().get<std::string>().find("os error"), std::string::npos) << answer.error();
  EXPECT_TRUE(fs::is_directory(config_file()));
}

}  // namespace
}  // namespace tovane::hub
