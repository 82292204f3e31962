// The setup wizard joins a team server the way a user does it, in the real program: the engine
// announces the fake team server (or the user types its address), the server screen probes it and
// joins with the administrator's code, or with a sign-in in the system browser (headless chromium
// registered as the home's https handler) at the fake identity provider on 127.0.0.1:443. Each run
// ends on the connected screen or the refusal, with the server's log and the files checked.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "common/skip_or_fail.hpp"
#include "desktop/desktop_run.hpp"
#include "desktop/desktop_test.hpp"
#include "desktop/inherited_descriptors.hpp"
#include "hub/hub_keys.hpp"
#include "json/reader.hpp"
#include "net/fake_identity_provider.hpp"
#include "net/fake_team_server.hpp"
#include "net/form_urlencoded.hpp"
#include "net/http_client.hpp"
#include "net/run_sync.hpp"
#include "platform/data_protection.hpp"
#include "xvfb/colour_patch.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Places on the 1040x720 wizard: the menu's server card, the footer's primary button, and the
// server screen's sign-in link below the code field when a server was found.
constexpr int server_card_x = 640, server_card_y = 355;
constexpr int primary_x = 960, primary_y = 686;
constexpr int sign_in_link_x = 420, sign_in_link_y = 559;

const json::value join_reply = {
    {"key", "desk-key-1"}, {"device_id", "dev-1"}, {"server_name", "Kantoor"}, {"role", "member"}};

// What a screenshot of the server screen shows.
bool shows_scan_tile(const std::string& png) {
  for (const auto& p : kit::colour_patches(png, "#1E3338"))
    if (p.x > 240 && std::abs(p.width - 64) <= 8 && std::abs(p.height - 64) <= 8) return true;
  return false;
}
bool shows_note(const std::string& png) {
  for (const auto& p : kit::colour_patches(png, "#F0EEE9", 1))
    if (p.x > 240 && p.width >= 600 && p.height >= 30 && p.height <= 120) return true;
  return false;
}
bool shows_connected_card(const std::string& png) {
  for (const auto& p : kit::colour_patches(png, "#FFFFFF", 1))
    if (p.x > 240 && p.width >= 600 && p.height >= 150) return !shows_scan_tile(png);
  return false;
}

bool port_refused(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
  ::close(fd);
  return refused;
}

class WizardTeamJoin : public kit::desktop_test {
 protected:
  fs::path config_file() const { return home_.app_dir() / "config.json"; }
  fs::path keys_file() const { return home_.app_dir() / "hub-keys.json"; }

  // The engine's discovery answer: this node, or none.
  fs::path engine_script(const std::optional<std::string>& announced_fp) {
    json::value nodes = json::value::array();
    if (announced_fp) {
      const int port = std::stoi(team_.url().substr(team_.url().rfind(':') + 1));
      nodes.push_back(
          {{"host", "127.0.0.1"}, {"name", "Kantoor"}, {"hub", {{"port", port}, {"cert_fp", *announced_fp}}}});
    }
    const fs::path script = home_.path("engine-script.json");
    std::ofstream(script) << json::value{{"routes", json::value::array({{{"method", "GET"},
                                                                         {"path", "/api/network/discover"},
                                                                         {"status", 200},
                                                                         {"body", {{"nodes", nodes}}}}})}}
                                 .dump();
    return script;
  }

  kit::desktop_options options(const std::string& name, const fs::path& script) {
    return {.env = {{"TOVANE_FAKE_ENGINE_SCRIPT", script.string()}}, .name = name};
  }

  // Takes screenshots until one satisfies the check; the last one stays as "{name}-{label}.png".
  static bool wait_to_show(kit::desktop_run& program, const std::string& label, bool (*check)(const std::string&),
                           std::chrono::milliseconds deadline = 60s) {
    return program.wait_for_picture(label, check, deadline);
  }

  // From the menu to the server screen, once the engine has been asked for servers.
  static bool open_server_screen(kit::desktop_run& program) {
    if (!program.wait_for_engine_request("GET", "/api/v1/models/fit") || !program.wait_until_painted("menu", 16))
      return false;
    if (!program.click(server_card_x, server_card_y) || !program.click(primary_x, primary_y)) return false;
    return program.wait_for_engine_request("GET", "/api/network/discover") &&
           wait_to_show(program, "server-screen", shows_scan_tile);
  }

  // The join's requests the team server got (probe, redeem, sign-in): what the team runtime asks
  // once the join has ended, with the new key, is left out.
  std::vector<kit::logged_request> join_requests() const {
    static const std::set<std::string> join_paths = {"/api/auth/mode", "/api/hub/invites/redeem",
                                                     "/api/hub/claim/redeem", "/api/hub/oidc/config",
                                                     "/api/hub/oidc/login"};
    std::vector<kit::logged_request> out;
    for (const auto& r : team_.server().requests())
      if (join_paths.contains(r.path)) out.push_back(r);
    return out;
  }
  // The same as "METHOD target".
  std::vector<std::string> heard() const {
    std::vector<std::string> out;
    for (const auto& r : join_requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  bool wait_for_requests(std::size_t count) const {
    return kit::wait_for([&] { return join_requests().size() >= count; }, 60s);
  }

  // The files after a join: the entry and the active server in config.json, the key protected and owner-only.
  void expect_joined_files(const std::string& url) {
    const auto config = json::parse_strict(kit::read_text(config_file()));
    ASSERT_TRUE(config) << kit::read_text(config_file());
    ASSERT_TRUE((*config)["servers"].is_array());
    ASSERT_EQ((*config)["servers"].size(), 1u) << config->dump();
    const auto& entry = (*config)["servers"][0];
    EXPECT_EQ(entry["url"], url);
    EXPECT_EQ(entry["cert_fp"], team_.pin());
    EXPECT_EQ(entry["name"], "Kantoor");
    EXPECT_EQ(entry["device_id"], "dev-1");
    EXPECT_EQ((*config)["active_server"], entry["id"]);
    EXPECT_TRUE(platform::looks_protected(kit::read_text(keys_file())));
    struct stat st {};
    ASSERT_EQ(::stat(keys_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(hub::hub_key_for(entry["id"].get<std::string>()), "desk-key-1");
  }

  void expect_nothing_written() {
    EXPECT_FALSE(fs::exists(keys_file()));
    if (fs::exists(config_file())) {
      const auto config = json::parse_strict(kit::read_text(config_file()));
      ASSERT_TRUE(config);
      EXPECT_EQ(config->value("active_server", json::value()), json::value()) << config->dump();
      EXPECT_EQ(config->value("servers", json::value::array()), json::value::array()) << config->dump();
    }
  }

  kit::fake_team_server team_;
};

TEST_F(WizardTeamJoin, AnAnnouncedServerJoinsWithTheRightCodeAfterAWrongOne) {
  team_.accept_code("482913", join_reply);
  kit::desktop_run program(home_, options("join-code", engine_script(team_.certificate().fingerprint_colons())));
  ASSERT_TRUE(open_server_screen(program)) << program.output();

  // A wrong code: the server's refusal shows as a note, and nothing is written.
  ASSERT_TRUE(program.type("111111"));
  ASSERT_TRUE(program.click(primary_x, primary_y));
  ASSERT_TRUE(wait_for_requests(2)) << program.output();
  ASSERT_TRUE(wait_to_show(program, "wrong-code", shows_note)) << program.output();
  expect_nothing_written();

  // The right code ("Verbonden met Kantoor"); the field keeps its focus after the refusal.
  ASSERT_TRUE(program.key("ctrl+a"));
  ASSERT_TRUE(program.type("482913"));
  ASSERT_TRUE(program.click(primary_x, primary_y));
  ASSERT_TRUE(wait_for_requests(4)) << program.output();
  ASSERT_TRUE(wait_to_show(program, "connected", shows_connected_card)) << program.output();
  EXPECT_TRUE(kit::wait_for([&] { return fs::exists(keys_file()); }, 30s));
  expect_joined_files(team_.url());

  EXPECT_EQ(heard(), (std::vector<std::string>{"GET /api/auth/mode", "POST /api/hub/invites/redeem",
                                               "GET /api/auth/mode", "POST /api/hub/invites/redeem"}));
  const auto requests = join_requests();
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("authorization"), std::nullopt) << r.target;
    EXPECT_EQ(r.header("x-tovane-client"), std::nullopt) << r.target;
  }
  const auto body = json::parse_strict(requests[3].body);
  ASSERT_TRUE(body) << requests[3].body;
  EXPECT_EQ((*body)["code"], "482913");
  EXPECT_EQ((*body)["platform"], "windows");
  EXPECT_TRUE((*body)["device_name"].is_string() && !(*body)["device_name"].get<std::string>().empty());
  EXPECT_TRUE((*body)["display_name"].is_string() && !(*body)["display_name"].get<std::string>().empty());
  EXPECT_NE(program.output().find("[tovane] team: proxy for Kantoor on http://127.0.0.1:"), std::string::npos)
      << program.output();
}

TEST_F(WizardTeamJoin, ATypedAddressWithAPathAndTrailingSlashJoinsTheSameWay) {
  team_.accept_code("482913", join_reply);
  kit::desktop_run program(home_, options("join-typed", engine_script(std::nullopt)));
  ASSERT_TRUE(open_server_screen(program)) << program.output();
  // The code field has the focus; the address field comes before it.
  ASSERT_TRUE(program.type("482913"));
  ASSERT_TRUE(program.key("shift+Tab"));
  ASSERT_TRUE(program.type(team_.url() + "/team/"));
  ASSERT_TRUE(program.click(primary_x, primary_y));
  ASSERT_TRUE(wait_for_requests(2)) << program.output();
  ASSERT_TRUE(wait_to_show(program, "connected", shows_connected_card)) << program.output();
  EXPECT_TRUE(kit::wait_for([&] { return fs::exists(keys_file()); }, 30s));
  expect_joined_files(team_.url());
  EXPECT_EQ(heard(), (std::vector<std::string>{"GET /api/auth/mode", "POST /api/hub/invites/redeem"}));
}

TEST_F(WizardTeamJoin, AnAnnouncedFingerprintThatDiffersStopsAfterTheProbe) {
  team_.accept_code("482913", join_reply);
  const auto other = kit::test_certificate::self_signed();
  kit::desktop_run program(home_, options("join-mismatch", engine_script(other.fingerprint_colons())));
  ASSERT_TRUE(open_server_screen(program)) << program.output();
  ASSERT_TRUE(program.type("482913"));
  ASSERT_TRUE(program.click(primary_x, primary_y));
  ASSERT_TRUE(wait_for_requests(1)) << program.output();
  ASSERT_TRUE(wait_to_show(program, "mismatch", shows_note)) << program.output();
  EXPECT_EQ(heard(), (std::vector<std::string>{"GET /api/auth/mode"}));
  expect_nothing_written();
}

// The browser side of a sign-in: the provider on 127.0.0.1:443 under the identity host's name, and
// headless chromium as the home's default https handler, recording where it ended.
class WizardSignIn : public WizardTeamJoin {
 protected:
  void SetUp() override {
    WizardTeamJoin::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!fs::exists(fs::path(TOVANE_PAGES_MODULES) / "playwright-core"))
      TOVANE_SKIP_OR_FAIL("playwright-core is not installed (tests/pages/tools/npm_install.sh)");
    provider_.emplace(TOVANE_NUVARO_HOST, 443);
    team_.enable_sign_in(*provider_, join_reply);
    const auto cert = home_.path("provider.pem");
    kit::write_text(cert, provider_->certificate().certificate_pem());
    const auto handler = home_.path("test-browser.sh");
    kit::write_text(handler, "#!/bin/sh\nexport TOVANE_TEST_BROWSER_HOST='" TOVANE_NUVARO_HOST
                             "' TOVANE_TEST_BROWSER_CERT='" +
                                 cert.string() + "'\nexec node '" TOVANE_TEST_BROWSER_SCRIPT "' \"$1\" '" +
                                 record_.string() + "' '" +
                                 kit::artifact_path(::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                                    std::string("-browser.png")) +
                                 "' >> '" + home_.path("test-browser.log").string() + "' 2>&1\n");
    ASSERT_EQ(::chmod(handler.c_str(), 0700), 0);
    kit::write_text(fs::path(std::getenv("XDG_DATA_HOME")) / "applications" / "tovane-test-browser.desktop",
                    "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + handler.string() +
                        " %u\nNoDisplay=true\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    kit::write_text(fs::path(std::getenv("XDG_CONFIG_HOME")) / "mimeapps.list",
                    "[Default Applications]\nx-scheme-handler/https=tovane-test-browser.desktop\n"
                    "x-scheme-handler/http=tovane-test-browser.desktop\n");
  }

  // What the browser wrote once it ended.
  std::optional<json::value> browser_record() {
    std::optional<json::value> record;
    kit::wait_for(
        [&] {
          auto parsed = json::parse_strict(kit::read_text(record_));
          if (parsed) record = std::move(*parsed);
          return record.has_value();
        },
        120s);
    return record;
  }

  // The listener's port, from the redirect_uri of the one authorization request.
  int listener_port() const {
    const auto queries = provider_->authorization_queries();
    if (queries.size() != 1) return -1;
    for (const auto& [name, value] : net::form_decode(queries[0]))
      if (name == "redirect_uri") return std::stoi(value.substr(value.rfind(':') + 1));
    return -1;
  }

  std::string browser_log() const { return kit::read_text(home_.path("test-browser.log")); }

  std::optional<kit::fake_identity_provider> provider_;
  fs::path record_ = home_.path("test-browser.json");
};

TEST_F(WizardSignIn, SigningInInTheBrowserJoinsTheAnnouncedServer) {
  kit::desktop_run program(home_, options("sign-in", engine_script(team_.certificate().fingerprint_colons())));
  ASSERT_TRUE(open_server_screen(program)) << program.output();
  ASSERT_TRUE(program.click(sign_in_link_x, sign_in_link_y));

  const auto record = browser_record();
  ASSERT_TRUE(record) << browser_log() << program.output();
  EXPECT_EQ((*record)["error"], nullptr) << browser_log();
  const std::string link = record->value("link", "");
  EXPECT_TRUE(link.starts_with("https://" TOVANE_NUVARO_HOST "/authorize?")) << link;
  std::vector<std::string> names;
  for (const auto& [name, value] : net::form_decode(link.substr(link.find('?') + 1))) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "scope", "code_challenge",
                                             "code_challenge_method", "state", "nonce"}));
  const int port = listener_port();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(
      record->value("final_url", "").starts_with("http://127.0.0.1:" + std::to_string(port) + "/oidc/callback?code="))
      << record->dump();
  EXPECT_EQ((*record)["status"], 200);
  EXPECT_NE(record->value("text", "").find("Je bent aangemeld"), std::string::npos) << record->dump();

  ASSERT_TRUE(wait_to_show(program, "connected", shows_connected_card)) << program.output();
  EXPECT_TRUE(kit::wait_for([&] { return fs::exists(keys_file()); }, 30s));
  expect_joined_files(team_.url());
  EXPECT_EQ(heard(),
            (std::vector<std::string>{"GET /api/auth/mode", "GET /api/hub/oidc/config", "POST /api/hub/oidc/login"}));
  EXPECT_TRUE(port_refused(port));
}

TEST_F(WizardSignIn, ADeclinedSignInShowsTheCancellationAndWritesNothing) {
  provider_->answer(kit::provider_answer::access_denied);
  kit::desktop_run program(home_, options("sign-in-declined", engine_script(team_.certificate().fingerprint_colons())));
  ASSERT_TRUE(open_server_screen(program)) << program.output();
  ASSERT_TRUE(program.click(sign_in_link_x, sign_in_link_y));

  const auto record = browser_record();
  ASSERT_TRUE(record) << browser_log() << program.output();
  EXPECT_EQ((*record)["error"], nullptr) << browser_log();
  EXPECT_EQ(record->value("text", ""), "Inloggen is geannuleerd. Sluit dit venster.") << record->dump();
  // "Inloggen is geannuleerd." on the server screen
  ASSERT_TRUE(wait_to_show(program, "declined", shows_note)) << program.output();
  const int port = listener_port();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(port_refused(port));
  EXPECT_EQ(heard(), (std::vector<std::string>{"GET /api/auth/mode", "GET /api/hub/oidc/config"}));
  expect_nothing_written();
}

// A sign-in that waits for the browser, whose stand-in only notes the address it was given: while
// the callback listener is open the window's web engine processes hold none of the program's
// sockets, and once the browser comes back with a refusal the listener's port refuses connections.
class WizardSignInListener : public WizardTeamJoin {
 protected:
  void SetUp() override {
    WizardTeamJoin::SetUp();
    if (IsSkipped()) return;
    team_.server().route(
        "GET", "/api/hub/oidc/config",
        kit::scripted_reply::json(200, {{"enabled", true},
                                        {"authorization_endpoint", "https://" TOVANE_NUVARO_HOST "/authorize"},
                                        {"client_id", "tovane-desktop"}}));
    const auto handler = home_.path("note-link.sh");
    const std::string part = link_file_.string() + ".part";
    kit::write_text(
        handler, "#!/bin/sh\nprintf '%s' \"$1\" > '" + part + "' && mv '" + part + "' '" + link_file_.string() + "'\n");
    ASSERT_EQ(::chmod(handler.c_str(), 0700), 0);
    kit::write_text(fs::path(std::getenv("XDG_DATA_HOME")) / "applications" / "tovane-note-link.desktop",
                    "[Desktop Entry]\nType=Application\nName=Note link\nExec=" + handler.string() +
                        " %u\nNoDisplay=true\nMimeType=x-scheme-handler/https;\n");
    kit::write_text(fs::path(std::getenv("XDG_CONFIG_HOME")) / "mimeapps.list",
                    "[Default Applications]\nx-scheme-handler/https=tovane-note-link.desktop\n");
  }

  fs::path link_file_ = home_.path("browser-link.txt");
};

TEST_F(WizardSignInListener, WebProcessesHoldNoneOfTheShellsSocketsWhileTheCallbackListenerWaits) {
  kit::desktop_run program(home_, options("sign-in-listener", engine_script(team_.certificate().fingerprint_colons())));
  ASSERT_TRUE(open_server_screen(program)) << program.output();
  ASSERT_TRUE(program.click(sign_in_link_x, sign_in_link_y));
  ASSERT_TRUE(kit::wait_for([&] { return fs::exists(link_file_); }, 60s)) << program.output();
  const std::string link = kit::read_text(link_file_);
  int port = -1;
  std::string state;
  for (const auto& [name, value] : net::form_decode(link.substr(link.find('?') + 1))) {
    if (name == "redirect_uri") port = std::stoi(value.substr(value.rfind(':') + 1));
    if (name == "state") state = value;
  }
  ASSERT_GT(port, 0) << link;

  ASSERT_FALSE(kit::web_engine_processes(program.pid()).empty());
  bool listening = false;
  for (const auto& d : kit::own_descriptors(program.pid()))
    listening |= d.what == "tcp port " + std::to_string(port) + " listening";
  ASSERT_TRUE(listening) << "the callback listener on port " << port << " is not among the program's descriptors";
  EXPECT_EQ(kit::descriptors_shared_with_web_engine(program.pid()), std::vector<std::string>{});
  // The listener opened after the web engine started; a process started while it waits inherits
  // nothing either.
  EXPECT_EQ(kit::inheritable_descriptors(program.pid()), std::vector<std::string>{});

  // The browser comes back with the user's refusal: the sign-in ends and nothing listens there any more.
  boost::asio::io_context io;
  net::http_request back;
  back.url = "http://127.0.0.1:" + std::to_string(port) + "/oidc/callback?error=access_denied&state=" + state;
  back.timeout = 10s;
  const auto answer = kit::run_sync(io, net::fetch(io.get_executor(), std::move(back)));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, "Inloggen is geannuleerd. Sluit dit venster.");
  ASSERT_TRUE(wait_to_show(program, "declined", shows_note)) << program.output();
  EXPECT_TRUE(kit::wait_for([&] { return kit::loopback_port_refuses(port); }, 30s)) << "port " << port;
  EXPECT_EQ(heard(), (std::vector<std::string>{"GET /api/auth/mode", "GET /api/hub/oidc/config"}));
  expect_nothing_written();
}

}  // namespace
}  // namespace tovane
