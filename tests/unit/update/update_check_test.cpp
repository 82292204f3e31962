/*
 * Drives the wizard's check_update command against a local HTTPS update host and compares the JSON
 * answer, the stderr log and the requests that reached the host. The order matters: the fixture
 * sets the trust store, then the test scripts routes or saves a config, and only then is an
 * update_shell built and its wizard opened. Where one plain call is enough, check_from_page makes
 * it and captures the log around it. The time-limit and concurrency tests start the check
 * themselves, because one needs a shorter limit and the other two calls in flight at once.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "common/wait_for.hpp"
#include "config/config_file.hpp"
#include "home/temp_home.hpp"
#include "net/run_sync.hpp"
#include "update/update_runtime.hpp"
#include "update/update_service.hpp"
#include "update/updater.hpp"
#include "update_shell.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;

// A temp home whose trust store is the update host's certificate.
struct update_fixture {
  // Must stay the first member: host below is built in a folder under this home, and members are
  // constructed in declaration order and destroyed in reverse.
  kit::temp_home home;
  kit::update_host host{home.path("host")};
  // Runs once both members exist, as the certificate path comes from the finished host. Tests
  // build their shell after this, so the program's client starts with the variable already set.
  update_fixture() { home.set_env("SSL_CERT_FILE", host.ca_file().string()); }

  // Saves a config whose other fields keep their defaults, so a second call replaces both the
  // endpoint and the switch. A failed ASSERT in here only leaves this helper; the calling test
  // runs on.
  void set_endpoint(std::optional<std::string> endpoint, bool check_updates = true) {
    config::AppConfig c;
    c.update_endpoint = std::move(endpoint);
    c.check_updates = check_updates;
    ASSERT_TRUE(config::save_config(c));
  }
  // A manifest announcing the version, with a signed one-byte package.
  json::value manifest(const std::string& version, bool platforms_form = false, json::value notes = nullptr) {
    // No test here serves /p.exe, so a check has to reach its answer from the manifest alone,
    // without fetching the package.
    return kit::update_host::manifest(version, host.url("/p.exe"), host.sign("MZ"), platforms_form, std::move(notes));
  }
};

// Runs the command from the wizard page and answers its result and the log lines it wrote.
std::pair<json::value, std::string> check_from_page(test::update_shell& shell) {
  // Only one stderr capture can be active at a time in googletest, so the capture is opened and
  // closed around a single call that has already answered by the time the text is read.
  testing::internal::CaptureStderr();
  const auto answer = shell.call_wizard("check_update");
  const std::string log = testing::internal::GetCapturedStderr();
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to return
  // a pair.
  EXPECT_TRUE(answer.ok) << "the command never rejects";
  return {answer.value, log};
}

// Versions are ordered by number and not as text: 2.1.9 counts as older than the running 2.1.15,
// though it sorts after it as a string. Build metadata does not make a release newer, so 2.1.15+7
// answers none, while 2.2.0-rc.1+b7 is offered although it is a pre-release.
TEST(CheckUpdate, AnswersByteForByteWithItsLogLine) {
  struct row {
    std::string name;
    std::function<void(update_fixture&)> serve;
    // Compared with the dumped text, so key order counts, and so does the difference between notes
    // that are null (left out of the manifest) and notes that are an empty string.
    std::string answer;
    std::string log;
  };
  // clang-format off
  const std::vector<row> rows = {
      {"newer, no notes", [](update_fixture& f) { f.host.serve_json("/desktop/latest.json", f.manifest("2.2.0")); },
       R"({"notes":null,"status":"update","version":"2.2.0"})", "[tovane] update available: 2.2.0\n"},
      {"newer, empty notes, platforms form",
       [](update_fixture& f) { f.host.serve_json("/desktop/latest.json", f.manifest("2.2.0-rc.1+b7", true, "")); },
       R"({"notes":"","status":"update","version":"2.2.0-rc.1+b7"})", "[tovane] update available: 2.2.0-rc.1+b7\n"},
      {"same version", [](update_fixture& f) { f.host.serve_json("/desktop/latest.json", f.manifest("2.1.15")); },
       R"({"status":"none"})", ""},
      {"same version with build metadata",
       [](update_fixture& f) { f.host.serve_json("/desktop/latest.json", f.manifest("2.1.15+7")); }, R"({"status":"none"})", ""},
      {"older", [](update_fixture& f) { f.host.serve_json("/desktop/latest.json", f.manifest("2.1.9")); },
       R"({"status":"none"})", ""},
      {"204", [](update_fixture& f) { f.host.server().route("GET", "/desktop/latest.json", kit::scripted_reply::text(204, "")); },
       R"({"status":"none"})", ""},
      {"404", [](update_fixture& f) { f.host.server().route("GET", "/desktop/latest.json", kit::scripted_reply::text(404, "no")); },
       R"({"error":"Could not fetch a valid release JSON from the remote","status":"error"})",
       "[tovane] update check failed: Could not fetch a valid release JSON from the remote\n"},
      {"500", [](update_fixture& f) { f.host.server().route("GET", "/desktop/latest.json", kit::scripted_reply::text(500, "")); },
       R"({"error":"Could not fetch a valid release JSON from the remote","status":"error"})",
       "[tovane] update check failed: Could not fetch a valid release JSON from the remote\n"},
      {"no entry for this machine, older version",
       [](update_fixture& f) {
         // The manifest lists only a Linux entry and an older version. The expected answer is the
         // platform error and not "none", so the platform lookup has to come before the version
         // comparison. The message itself begins with a space, which gives the two spaces in the
         // log line.
         f.host.serve_json("/desktop/latest.json",
                           json::value{{"version", "1.0.0"}, {"platforms", {{"linux-x86_64", {{"url", "https://h/"}, {"signature", "s"}}}}}});
       },
       R"({"error":" None of the fallback platforms `[\"windows-x86_64\"]` were found in the response `platforms` object","status":"error"})",
       "[tovane] update check failed:  None of the fallback platforms `[\"windows-x86_64\"]` were found in the response `platforms` object\n"},
      {"version that does not parse",
       [](update_fixture& f) { f.host.serve_json("/desktop/latest.json", f.manifest("v2.2.0")); },
       R"({"error":"the `version` field is not a semantic version: \"v2.2.0\"","status":"error"})",
       "[tovane] update check failed: the `version` field is not a semantic version: \"v2.2.0\"\n"},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // A new fixture for each row, so no route, config or pending update carries over from the row
    // before.
    update_fixture f;
    r.serve(f);
    test::update_shell shell(f.host);
    shell.open_wizard();
    const auto [answer, log] = check_from_page(shell);
    EXPECT_EQ(answer.dump(), r.answer);
    EXPECT_EQ(log, r.log);
    EXPECT_FALSE(shell.app().state<update::UpdateRuntime>().pending().has_value()) << "a check stores nothing";
  }
}

// Traces each placeholder: target becomes windows, arch becomes x86_64 in both the path and the
// query, and bundle_type becomes unknown. The route is registered without the query, so the host
// matches on the path.
TEST(CheckUpdate, SendsTheRequestWithPlaceholdersFilledAndTheUpdaterHeaders) {
  update_fixture f;
  f.host.serve_json("/desktop/windows/x86_64/unknown/latest.json", f.manifest("2.2.0"));
  f.set_endpoint(
      f.host.url("/desktop/{{target}}/{{arch}}/{{bundle_type}}/latest.json?v={{current_version}}&a={{arch}}"));
  // The plus sign is what makes this version useful: in the URL it must arrive as %2B, while the
  // user-agent header carries it unchanged.
  test::update_shell shell(f.host, {.version = "2.1.15+build.7"});
  shell.open_wizard();
  const auto [answer, log] = check_from_page(shell);
  EXPECT_EQ(answer.dump(), R"({"notes":null,"status":"update","version":"2.2.0"})");
  const auto requests = f.host.server().requests();
  // ASSERT, because the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/desktop/windows/x86_64/unknown/latest.json?v=2.1.15%2Bbuild.7&a=x86_64");
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  EXPECT_EQ(requests[0].header("user-agent"), "tovane-updater/2.1.15+build.7");
}

TEST(CheckUpdate, UpdatesOffAnswersNoneWithoutARequestAndABadEndpointIsABuildError) {
  update_fixture f;
  f.host.serve_json("/desktop/latest.json", f.manifest("2.2.0"));
  // With checks turned off, even text that is no URL gives "none" and an empty log, which shows
  // that the switch is read before the endpoint is parsed.
  f.set_endpoint("not a url at all", false);
  {
    // Each shell has a block of its own, so this one is gone before the config is rewritten for
    // the next.
    test::update_shell shell(f.host);
    shell.open_wizard();
    const auto [answer, log] = check_from_page(shell);
    EXPECT_EQ(answer.dump(), R"({"status":"none"})");
    EXPECT_EQ(log, "");
  }
  // Parses as a URL but is plain http, so it is refused while the updater is being built. The log
  // line then starts with "updater build failed" and not "update check failed".
  f.set_endpoint("http://127.0.0.1:1/latest.json");
  {
    test::update_shell shell(f.host);
    shell.open_wizard();
    const auto [answer, log] = check_from_page(shell);
    EXPECT_EQ(
        answer.dump(),
        R"({"error":"The configured updater endpoint must use a secure protocol like `https`.","status":"error"})");
    EXPECT_EQ(
        log,
        "[tovane] updater build failed: The configured updater endpoint must use a secure protocol like `https`.\n");
  }
  // Covers both halves: the host had a newer release ready, and neither shell asked for it.
  EXPECT_TRUE(f.host.server().requests().empty());
}

TEST(CheckUpdate, ARedirectIsNotFollowedAndOversizedRepliesFail) {
  update_fixture f;
  // The error text alone would not tell a redirect that was ignored from one that was followed and
  // failed, so this host's request log is checked too.
  kit::update_host other(f.home.path("other"));
  other.serve_json("/desktop/latest.json", f.manifest("2.2.0"));
  f.host.server().route("GET", "/desktop/latest.json",
                        kit::scripted_reply::redirect(302, other.url("/desktop/latest.json")));
  {
    test::update_shell shell(f.host);
    shell.open_wizard();
    const auto [answer, log] = check_from_page(shell);
    EXPECT_EQ(answer["error"], "Could not fetch a valid release JSON from the remote");
    EXPECT_TRUE(other.server().requests().empty());
  }
  struct row {
    std::string name;
    kit::scripted_reply reply;
  };
  kit::scripted_reply declared;
  // The three replies reach the 1 MiB limit in different ways. This one declares 2 MiB up front;
  // the chunked one adds up to 40 x 64 KiB = 2.5 MiB with no declared length; the last ends with
  // the connection and is a single byte over the limit.
  declared.headers = {{"content-length", std::to_string(2 * 1024 * 1024)}};
  declared.body = std::string(2 * 1024 * 1024, ' ');
  kit::scripted_reply chunked;
  chunked.chunks = std::vector<std::string>(40, std::string(64 * 1024, ' '));
  kit::scripted_reply close_delimited;
  close_delimited.body = std::string(1024 * 1024 + 1, ' ');
  close_delimited.close_delimited = true;
  for (auto& r : std::vector<row>{{"declared", declared}, {"chunked", chunked}, {"close-delimited", close_delimited}}) {
    SCOPED_TRACE(r.name);
    f.host.server().route("GET", "/desktop/latest.json", r.reply);
    test::update_shell shell(f.host);
    shell.open_wizard();
    const auto [answer, log] = check_from_page(shell);
    EXPECT_EQ(answer.dump(), R"({"error":"the update manifest is larger than 1 MiB","status":"error"})");
  }
}

TEST(CheckUpdate, AStalledHostEndsAtTheTimeLimit) {
  update_fixture f;
  kit::scripted_reply stalled;
  stalled.headers = {{"content-length", "100"}};
  stalled.body = std::string(100, ' ');
  // Ten of the 100 declared bytes arrive and then nothing more, so the check is already reading
  // the body when its time runs out.
  stalled.stall_after = 10;
  f.host.server().route("GET", "/desktop/latest.json", stalled);
  test::update_shell shell(f.host);
  // The run below uses 1 s to keep the test short, so the real limit is pinned here separately.
  EXPECT_EQ(update::check_timeout, std::chrono::seconds(20)) << "every check asks for 20 s";
  // The 1 s belongs to the check; the 30 s only bounds how long the test waits for it.
  const auto answer = kit::run_sync(shell.app().executor(), update::check_update_within(shell.app(), 1s), 30s);
  EXPECT_EQ(answer["status"], "error");
  EXPECT_NE(answer["error"].get<std::string>().find("error decoding response body"), std::string::npos) << answer;
}

TEST(CheckUpdate, TwoConcurrentChecksBothAnswerAndLeaveThePendingUpdateAlone) {
  update_fixture f;
  f.host.serve_json("/desktop/latest.json", f.manifest("2.2.0"));
  test::update_shell shell(f.host);
  shell.open_wizard();
  // Version 2.1.99 differs from the 2.2.0 on offer, so a check that overwrote the pending update
  // would show up in the last line.
  const json::value earlier{{"notes", "old"}, {"status", "update"}, {"version", "2.1.99"}};
  update::set_pending_update(shell.app(), earlier);
  // Both calls are started before either future is waited on, so they can overlap.
  auto first = shell.backend().invoke("main", framework::app_url("setup/index.html#update"), "check_update",
                                      json::value::object());
  auto second = shell.backend().invoke("main", framework::app_url("setup/index.html#update"), "check_update",
                                       json::value::object());
  ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(first.get().value.dump(), R"({"notes":null,"status":"update","version":"2.2.0"})");
  EXPECT_EQ(second.get().value.dump(), R"({"notes":null,"status":"update","version":"2.2.0"})");
  // Two requests: neither check reuses the other's result.
  EXPECT_EQ(f.host.server().requests().size(), 2u);
  EXPECT_EQ(shell.app().state<update::UpdateRuntime>().pending(), earlier);
}

}  // namespace
}  // namespace tovane
