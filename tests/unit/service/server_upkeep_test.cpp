/*
 * Exercises keep_server_current, which asks the app's own server for its health and restarts it
 * when its version differs or its build is out of date. The config and runtime.local.yaml decide
 * whether a request is sent; a differing version leads straight to the restart endpoint, while the
 * app's own version leads to a second health request and a build comparison if an engine file is
 * present. A restart the endpoint does not accept falls back to schtasks. The fixture's tests
 * drive this through run(), against a loopback server and a logged schtasks; restart_line and
 * modified_after_start are also tested alone.
 */
#include "service/server_upkeep.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/test_app.hpp"
#include "common/wait_for.hpp"
#include "config/config_file.hpp"
#include "home/temp_home.hpp"
#include "net/fake_team_server.hpp"
#include "net/loopback_server.hpp"
#include "net/run_sync.hpp"
#include "standin/standin.hpp"

namespace tovane::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kit::scripted_reply;

constexpr std::int64_t build_time = 1'700'000'000;  // the engine file's modification time, in seconds
const std::string restart_path = "/api/admin/engine/restart";

fs::file_time_type at_ns(std::chrono::nanoseconds since_epoch) {
  return std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(since_epoch));
}

fs::file_time_type at_seconds(double seconds) {
  const auto since =
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
  return std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point(since));
}

// Version and start time are JSON values so that tests can send wrong types. An absent optional
// leaves the member out, which is not the same as sending null.
json::value health(std::optional<json::value> version, std::optional<json::value> started_at = std::nullopt,
                   const char* commit = "c0ffee", const char* built_at = "2026-01-01T00:00:00Z") {
  json::value body = {{"status", "ok"}, {"commit", commit}, {"built_at", built_at}};
  if (version) body["version"] = *version;
  if (started_at) body["started_at"] = *started_at;
  return body;
}

// A configured own server (the fake team server), an app resource folder and schtasks on PATH.
class ServerUpkeep : public ::testing::Test {
 protected:
  // The settings file and an own entry with a valid pin are in place from here on, so a test
  // starts from a state in which the server is asked and takes away what it needs to. The restart
  // route answers 204, which means no schtasks fallback unless a test replaces it.
  void SetUp() override {
    tools.install({"schtasks"});
    home.set_env("PATH", tools.path_with_bin());
    home.set_env("SystemRoot", std::nullopt);
    home.set_env("TOVANE_STANDIN_LOG", std::nullopt);
    kit::write_text(places.server_data / "runtime.local.yaml", "name: \"T\"\n");
    store_own({server.url(), server.pin()});
    server.server().route("POST", restart_path, scripted_reply::text(204, ""));
  }

  struct own {
    std::string url, cert_fp;
  };
  // Replaces the whole stored config. The first entry is not an own server and points at port 1,
  // so taking the first server instead of the first own one would fail the tests. A failed
  // ASSERT_TRUE leaves just this helper; the calling test goes on.
  void store_own(const own& o, std::optional<own> second = std::nullopt) {
    config::AppConfig cfg;
    cfg.servers.push_back({"member", "M", "https://127.0.0.1:1", std::string(64, 'b'), false, std::nullopt, "member"});
    cfg.servers.push_back({"own1", "Deze machine", o.url, o.cert_fp, true, std::nullopt, "operator"});
    if (second)
      cfg.servers.push_back({"own2", "Deze machine", second->url, second->cert_fp, true, std::nullopt, "operator"});
    ASSERT_TRUE(config::save_config(cfg));
  }
  // The app's engine file, modified at build_time, with a build record when given.
  void bundle_engine(std::optional<std::string> build_info) {
    const auto program = *places.resource_dir / "tovane-engine" / "tovane-engine.exe";
    kit::write_text(program, "engine");
    // Set after the write, which would otherwise leave the current time on the file.
    fs::last_write_time(program, at_seconds(build_time));
    // Without build_info an earlier record stays in place, so a test that reuses the folder has to
    // clear it first.
    if (build_info) kit::write_text(program.parent_path() / "_internal" / "build_info.json", *build_info);
  }
  void answer_health(scripted_reply reply) { server.server().route("GET", "/api/health", std::move(reply)); }

  struct outcome {
    bool restarted = false;
    std::string log;
  };
  // gtest allows one stderr capture at a time, so each run ends its own before returning. The flag
  // says that a restart was attempted, not that it worked.
  outcome run() {
    testing::internal::CaptureStderr();
    const bool restarted = kit::run_sync(app.executor(), keep_server_current(app, places));
    return {restarted, testing::internal::GetCapturedStderr()};
  }
  std::size_t requests(const std::string& path) const { return server.server().requests_to(path).size(); }
  std::vector<std::vector<std::string>> schtasks_runs() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : tools.runs("schtasks")) {
      auto argv = r["argv"].get<std::vector<std::string>>();
      argv.erase(argv.begin());  // the program's path
      out.push_back(std::move(argv));
    }
    return out;
  }

  // Order matters: tools and places take their paths from home in their initialisers, and home is
  // destroyed after them.
  kit::temp_home home;
  kit::standin tools{home.path("standin")};
  kit::fake_team_server server;
  upkeep_places places{home.path("server-data"), home.path("resources")};
  kit::test_app app;
};

// The complete stderr text for one restart, so comparing with it also shows that nothing else was
// logged. The app's version is written out, here and in the tests, and has to follow the app's.
std::string line_for(const std::string& shown) {
  return "[tovane] server runs " + shown + ", app is 2.1.15 \xE2\x80\x94 restarting the server\n";
}

TEST(RestartLine, ShowsTheVersionInItsDebugForm) {
  EXPECT_EQ(restart_line(std::nullopt), "server runs None, app is 2.1.15 \xE2\x80\x94 restarting the server");
  EXPECT_EQ(restart_line(std::string("2.1.15")),
            "server runs Some(\"2.1.15\"), app is 2.1.15 \xE2\x80\x94 restarting the server");
  EXPECT_EQ(restart_line(std::string("a\"b\\c\nd\x01")),
            "server runs Some(\"a\\\"b\\\\c\\nd\\u{1}\"), app is 2.1.15 \xE2\x80\x94 restarting the server");
}

TEST(ModifiedAfterStart, IsStrictlyLaterThanTheStartPlusFiveSeconds) {
  const std::chrono::nanoseconds built = std::chrono::seconds(build_time);
  struct row {
    const char* name;
    std::optional<json::value> started_at;
    std::chrono::nanoseconds modified;
    bool newer;
  };
  // The start counts in seconds since 1970. With a start of 1,699,999,995 the limit is
  // 1,700,000,000: a file modified exactly then is not newer, one modified 100 ns later is. A
  // start of -1e9 is raised to 0, which puts the limit at 5 s, so 5 s is not newer and 6 s is.
  // 9.3e9 s exceeds what signed 64-bit nanoseconds hold, about 9.22e9 s, and counts as not newer;
  // a missing or non-numeric start counts as newer.
  const std::vector<row> rows = {
      {"missing", std::nullopt, 0ns, true},
      {"a string", json::value("1700000000"), 0ns, true},
      {"null", json::value(nullptr), 0ns, true},
      {"exactly five seconds later", json::value(build_time - 5), built, false},
      {"five and a tenth later", json::value(double(build_time) - 5.1), built, true},
      {"one tick past five seconds", json::value(build_time - 5), built + 100ns, true},
      {"a fractional start keeps its fraction", json::value(double(build_time) - 4.5), built + 400ms, false},
      {"earlier than the start", json::value(build_time), built, false},
      {"negative counts as the epoch", json::value(-1e9), 5s, false},
      {"negative, built after the epoch's five seconds", json::value(-1e9), 6s, true},
      {"too large to represent", json::value(1e300), built, false},
      {"beyond the clock's range", json::value(9.3e9), built, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(modified_after_start(at_ns(r.modified), r.started_at ? &*r.started_at : nullptr), r.newer);
  }
}

TEST_F(ServerUpkeep, AnotherVersionRestartsThroughTheEndpointWithoutCredentials) {
  struct row {
    const char* name;
    scripted_reply health;
    std::string shown;
  };
  // The version is compared as an exact string, so a trailing space or a v prefix makes it another
  // version. An answer that is not a JSON object, or whose version is missing or not a string,
  // reads as None and also restarts.
  const std::vector<row> rows = {
      {"an HTML page", scripted_reply::text(200, "<html>2.1.15</html>", "text/html"), "None"},
      {"no version member", scripted_reply::json(200, health(std::nullopt)), "None"},
      {"version as a number", scripted_reply::json(200, health(json::value(2.115))), "None"},
      {"a JSON array", scripted_reply::json(200, json::value::array({"2.1.15"})), "None"},
      {"trailing space", scripted_reply::json(200, health(json::value("2.1.15 "))), "Some(\"2.1.15 \")"},
      {"v prefix", scripted_reply::json(200, health(json::value("v2.1.15"))), "Some(\"v2.1.15\")"},
      {"older version", scripted_reply::json(200, health(json::value("2.1.14"))), "Some(\"2.1.14\")"},
      {"control character", scripted_reply::json(200, health(json::value("2.1.15\x07"))), "Some(\"2.1.15\\u{7}\")"},
      {"quote and backslash", scripted_reply::json(200, health(json::value("2\"1\\15"))), "Some(\"2\\\"1\\\\15\")"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    server.server().clear_log();
    answer_health(r.health);
    const auto result = run();
    EXPECT_TRUE(result.restarted);
    EXPECT_EQ(result.log, line_for(r.shown));
    EXPECT_EQ(requests("/api/health"), 1u) << "another version needs no build check";
    const auto restarts = server.server().requests_to(restart_path);
    ASSERT_EQ(restarts.size(), 1u);
    EXPECT_EQ(restarts[0].method, "POST");
    EXPECT_EQ(restarts[0].body, "");
    EXPECT_EQ(restarts[0].header_count("authorization"), 0u);
    EXPECT_EQ(restarts[0].header_count("x-tovane-client"), 0u);
    EXPECT_TRUE(schtasks_runs().empty()) << "the endpoint accepted";
  }
}

TEST_F(ServerUpkeep, ARefusedOrUnansweredRestartEndsAndRunsTheScheduledTask) {
  answer_health(scripted_reply::json(200, health(json::value("2.0.0"))));
  struct row {
    const char* name;
    scripted_reply restart;
    bool falls_back;
  };
  scripted_reply dropped;
  dropped.close_without_reply = true;
  // Accepted means a 2xx status: 299 is the last that needs no fallback, 300 the first that does.
  const std::vector<row> rows = {
      {"200", scripted_reply::text(200, "ok"), false}, {"204", scripted_reply::text(204, ""), false},
      {"299", scripted_reply::text(299, ""), false},   {"300", scripted_reply::text(300, ""), true},
      {"401", scripted_reply::text(401, ""), true},    {"404", scripted_reply::text(404, ""), true},
      {"500", scripted_reply::text(500, ""), true},    {"no answer", dropped, true},
  };
  // The scheduler's failures are ignored: both runs happen even when /End fails.
  tools.script("schtasks", kit::standin_reply{.exit_code = 1});
  // Where this row's schtasks calls begin in the growing log. The three accepted rows leave it at
  // 0, 300 moves it to 2, and the unanswered row ends at 10.
  std::size_t seen = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    server.server().route("POST", restart_path, r.restart);
    const auto result = run();
    EXPECT_TRUE(result.restarted) << "a restart was attempted, whatever its outcome";
    EXPECT_EQ(result.log, line_for("Some(\"2.0.0\")"));
    const auto runs = schtasks_runs();
    if (!r.falls_back) {
      EXPECT_EQ(runs.size(), seen);
      continue;
    }
    ASSERT_EQ(runs.size(), seen + 2);
    // /End comes first so that /Run starts a new instance instead of meeting the running one.
    EXPECT_EQ(runs[seen], (std::vector<std::string>{"/End", "/TN", "TovaneServer"}));
    EXPECT_EQ(runs[seen + 1], (std::vector<std::string>{"/Run", "/TN", "TovaneServer"}));
    seen = runs.size();
  }
}

TEST_F(ServerUpkeep, NothingIsSentWithoutServerSettingsAnOwnEntryOrAValidPin) {
  answer_health(scripted_reply::json(200, health(json::value("1.0.0"))));
  {
    SCOPED_TRACE("no runtime.local.yaml");
    fs::remove(places.server_data / "runtime.local.yaml");
    const auto result = run();
    EXPECT_FALSE(result.restarted);
    EXPECT_EQ(result.log, "");
    // Put back so that the cases after it do not stop at the missing file.
    kit::write_text(places.server_data / "runtime.local.yaml", "");
  }
  {
    SCOPED_TRACE("no own entry");
    config::AppConfig cfg;
    // Address and pin are right; the false flag alone keeps this entry from being used.
    cfg.servers.push_back({"x", "X", server.url(), server.pin(), false, std::nullopt, "member"});
    ASSERT_TRUE(config::save_config(cfg));
    EXPECT_FALSE(run().restarted);
  }
  // A pin has to be 64 hex digits: 63 is one short, and g is not a hex digit.
  for (const std::string& bad : std::vector<std::string>{"", "zz", std::string(63, 'a'), std::string(64, 'g')}) {
    SCOPED_TRACE("cert_fp " + bad);
    store_own({server.url(), bad});
    const auto result = run();
    EXPECT_FALSE(result.restarted);
    EXPECT_EQ(result.log, "");
  }
  {
    SCOPED_TRACE("config.json is a folder");
    fs::remove(home.app_dir() / "config.json");
    fs::create_directories(home.app_dir() / "config.json");
    EXPECT_FALSE(run().restarted) << "an unreadable config has no own entry";
    fs::remove(home.app_dir() / "config.json");
  }
  EXPECT_EQ(server.server().connections(), 0u);
  EXPECT_TRUE(schtasks_runs().empty());
}

TEST_F(ServerUpkeep, OnlyTheFirstOwnEntryIsAsked) {
  kit::fake_team_server second;
  second.server().route("GET", "/api/health", scripted_reply::json(200, health(json::value("0.1"))));
  answer_health(scripted_reply::json(200, health(json::value("0.2"))));
  store_own({server.url(), server.pin()}, own{second.url(), second.pin()});
  const auto result = run();
  EXPECT_TRUE(result.restarted);
  EXPECT_EQ(result.log, line_for("Some(\"0.2\")"));
  EXPECT_EQ(second.server().connections(), 0u);
}

TEST_F(ServerUpkeep, NoAnswerAWrongCertificateOrAnUnparsableAddressMeansNoRestart) {
  {
    SCOPED_TRACE("another certificate");
    kit::fake_team_server other;
    // The pin belongs to another server, so the handshake fails before a request is sent.
    store_own({server.url(), other.pin()});
    const auto result = run();
    EXPECT_FALSE(result.restarted);
    EXPECT_EQ(result.log, "");
    EXPECT_EQ(requests("/api/health"), 0u);
    EXPECT_TRUE(kit::wait_for([&] { return server.server().failed_handshakes() >= 1; }, 10s));
  }
  {
    SCOPED_TRACE("not a URL");
    store_own({"no address", server.pin()});
    EXPECT_FALSE(run().restarted);
  }
  {
    SCOPED_TRACE("trailing slash: the doubled slash is sent as it stands");
    store_own({server.url() + "/", server.pin()});
    // The doubled path does not match the normal routes, so the fallback answers both requests.
    server.server().fallback([](const kit::logged_request&) { return scripted_reply::text(404, "nope"); });
    const auto result = run();
    const auto all = server.server().requests();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0].target, "//api/health");
    EXPECT_TRUE(result.restarted) << "a 404 page carries no version";
    EXPECT_EQ(all.back().target, "//api/admin/engine/restart");
    store_own({server.url(), server.pin()});
  }
  {
    SCOPED_TRACE("no answer within 4 s");
    scripted_reply late = scripted_reply::json(200, health(json::value("0.1")));
    // Longer than the 4 s limit. No answer in time means no restart, unlike an answer without a
    // version, even though the late one names an old version.
    late.delay = 6s;
    answer_health(late);
    const auto result = run();
    EXPECT_FALSE(result.restarted);
    EXPECT_EQ(result.log, "");
    EXPECT_EQ(requests(restart_path), 0u);
  }
}

TEST_F(ServerUpkeep, EachRequestGoesToTheStoredAddressAsItStandsWithTheHostFieldAlone) {
  const std::string host = "Host: " + server.url().substr(8) + "\n";
  // Serves the doubled-slash paths, which the normal routes do not match.
  server.server().fallback([](const kit::logged_request& r) {
    if (r.method == "GET") return scripted_reply::json(200, health(json::value("2.1.15")));
    return scripted_reply::text(204, "");
  });
  // With neither a build record nor a started_at in the answer, the server's build counts as
  // older, so the app's own version still restarts.
  bundle_engine(std::nullopt);
  struct row {
    const char* name;
    std::string url, version;
    std::vector<std::string> heads;
  };
  // Whole request heads are compared, so an added field such as User-Agent or Accept would fail
  // the test.
  const std::string get = "GET /api/health\n" + host;
  const std::string post = "POST /api/admin/engine/restart\n" + host + "Content-Length: 0\n";
  const std::string get_slash = "GET //api/health\n" + host;
  const std::string post_slash = "POST //api/admin/engine/restart\n" + host + "Content-Length: 0\n";
  const std::vector<row> rows = {
      {"another version", server.url(), "2.0.0", {get, post}},
      {"the app's version, an older build", server.url(), "2.1.15", {get, get, post}},
      {"trailing slash, the app's version", server.url() + "/", "2.1.15", {get_slash, get_slash, post_slash}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    server.server().clear_log();
    store_own({r.url, server.pin()});
    answer_health(scripted_reply::json(200, health(json::value(r.version))));
    ASSERT_TRUE(run().restarted);
    std::vector<std::string> heads;
    for (const auto& sent : server.server().requests()) heads.push_back(sent.head());
    EXPECT_EQ(heads, r.heads);
  }
}

TEST_F(ServerUpkeep, TheAppsVersionIsCheckedAgainstTheEngineBuild) {
  struct row {
    const char* name;
    bool engine;
    std::optional<std::string> build_info;
    json::value health;
    unsigned status;
    bool restarted;
    std::size_t health_requests;
  };
  // The server reports c0ffee, the record c0ffee12; the shorter commit still counts as the same
  // build.
  const std::string same_build = R"({"commit":"c0ffee12","built_at":"2026-01-01T00:00:00Z"})";
  const std::string other_build = R"({"commit":"deadbeef","built_at":"2026-01-01T00:00:00Z"})";
  const json::value v = json::value("2.1.15");
  // When record and answer can be compared, they decide: a start of 0 does not restart the same
  // build, and a start 100 s after the engine's file time does not spare a differing one. When
  // they cannot, the file time against the start decides, with the 5 s margin: built at
  // 1,700,000,000, a start 5 s earlier stays and one 5.1 s earlier restarts. The HTTP status has
  // no effect, and without an engine file there is no second request.
  const std::vector<row> rows = {
      {"no engine file", false, same_build, health(v), 200, false, 1},
      {"status 500 with the app's version and no engine", false, std::nullopt, health(v), 500, false, 1},
      {"same build, whatever started_at says", true, same_build, health(v, json::value(0)), 200, false, 2},
      {"builds differ", true, other_build, health(v, json::value(build_time + 100)), 200, true, 2},
      {"status 500, builds differ", true, other_build, health(v), 500, true, 2},
      {"no build record, no started_at", true, std::nullopt, health(v), 200, true, 2},
      {"unreadable build record, started_at a string", true, "not json", health(v, json::value("1")), 200, true, 2},
      {"undecided (commit unknown), exactly 5 s", true, R"({"commit":"unknown","built_at":"x"})",
       health(v, json::value(build_time - 5)), 200, false, 2},
      {"undecided, 5.1 s", true, std::nullopt, health(v, json::value(double(build_time) - 5.1)), 200, true, 2},
      {"undecided, negative started_at", true, std::nullopt, health(v, json::value(-3)), 200, true, 2},
      {"undecided, started_at 1e300", true, std::nullopt, health(v, json::value(1e300)), 200, false, 2},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Removes an earlier row's engine and build record, which bundle_engine would not do.
    fs::remove_all(*places.resource_dir);
    if (r.engine) bundle_engine(r.build_info);
    server.server().clear_log();
    answer_health(scripted_reply::json(r.status, r.health));
    const auto result = run();
    EXPECT_EQ(result.restarted, r.restarted);
    EXPECT_EQ(result.log, r.restarted ? line_for("Some(\"2.1.15\")") : "");
    EXPECT_EQ(requests("/api/health"), r.health_requests);
    EXPECT_EQ(requests(restart_path), r.restarted ? 1u : 0u);
  }
}

TEST_F(ServerUpkeep, ASecondHealthAnswerThatIsNotJsonMeansNoRestart) {
  bundle_engine(std::nullopt);
  server.server().route_sequence("GET", "/api/health",
                                 {scripted_reply::json(200, health(json::value("2.1.15"))),
                                  scripted_reply::text(200, "<html></html>", "text/html")});
  // An unreadable first answer restarts the server, an unreadable second one does not.
  EXPECT_FALSE(run().restarted);
  EXPECT_EQ(requests("/api/health"), 2u);
}

}  // namespace
}  // namespace tovane::service
