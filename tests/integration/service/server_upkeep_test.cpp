/*
 * Checks that an own server reporting an older version than the app gets restarted, first by
 * calling keep_server_current directly and then by launching the real shell. SetUp installs a
 * server and records it as the own entry; each test then makes the running process claim version
 * 2.1.9 through a /__fake route and starts the upkeep. Two signs tell the ways of restarting
 * apart: a new pid in the health answer shows that the process was replaced, and the number of
 * start lines in server.log shows whether the scheduled task ran again.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <signal.h>

#include "config/config_file.hpp"
#include "common/wait_for.hpp"
#include "hub/pin_verifier.hpp"
#include "hub/own_server/server_activation.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "net/http_client.hpp"
#include "net/run_sync.hpp"
#include "platform/process.hpp"
#include "service/server_data_dir.hpp"
#include "service/server_upkeep.hpp"
#include "simulated_install_test.hpp"

namespace tovane::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string server_url = "https://127.0.0.1:8443";

// Counts matches that do not overlap, since the search resumes after each whole match: "aa" occurs
// twice in "aaaa". The part must not be empty, or the position would never advance and the loop
// would not end.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A team server installed on this machine through the simulated scheduler (the engine stand-in
// serving the fake engine's team server role on 8443) and recorded as the own entry.
class ServerUpkeepEndToEnd : public simulated_install_test {
 protected:
  void SetUp() override {
    simulated_install_test::SetUp();
    // A skip or a fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here before anything is installed.
    if (IsSkipped() || HasFatalFailure()) return;
    // Neither elevated nor with the gate closed, unlike the defaults of team_args.
    auto answer = install(team_args(false, false), server_data_dir());
    ASSERT_TRUE(answer) << answer.error();
    // Set before the activation and before any call to pinned(), which builds its client from this
    // fingerprint.
    fp = (*answer)["cert_fp"];
    ASSERT_TRUE(hub::activate_own_server(server_url, fp));
  }

  // A pinned request to the own server; its JSON body, or null when no JSON answer came.
  json::value pinned(const std::string& method, const std::string& path, const json::value& body = nullptr) {
    auto client = hub::build_pinned_client(fp, std::chrono::seconds(4));
    if (!client) return nullptr;
    auto request = client->request(method, server_url + path);
    // A null body means a request without any body. To send an empty object, pass
    // json::value::object(), as the calls to /__fake/reset do.
    if (!body.is_null()) request.json_body(body);
    auto reply = kit::run_sync(app.executor(), net::fetch(app.executor(), std::move(request)));
    if (!reply) return nullptr;
    // The status is not looked at, so an error answer with a JSON body comes back like any other;
    // callers check the fields they need.
    auto parsed = json::parse_strict(reply->body);
    return parsed ? *parsed : json::value(nullptr);
  }
  // True when the upkeep set a restart going, by either route, and false when the server was
  // already current. It can return before the new process answers, so the tests poll afterwards.
  bool keep_current() {
    return kit::run_sync(app.executor(), keep_server_current(app, {server_data_dir(), std::nullopt}));
  }
  // The install has already run schtasks, so tests compare with a count taken beforehand and not
  // with zero.
  std::size_t schtasks_runs() const { return tools.runs("schtasks").size(); }

  std::string fp;
};

TEST_F(ServerUpkeepEndToEnd, AnOutdatedServerRestartsThroughItsEndpointWithANewProcess) {
  const auto before = pinned("GET", "/api/health");
  ASSERT_TRUE(before.is_object());
  // The false version lives in the running process. Its replacement knows nothing of it and
  // reports 2.1.15 again, which is what lets the second keep_current() call find nothing to do.
  ASSERT_TRUE(pinned("POST", "/__fake/health", {{"version", "2.1.9"}}).is_object());
  const auto runs_before = schtasks_runs();

  EXPECT_TRUE(keep_current());
  EXPECT_EQ(schtasks_runs(), runs_before) << "the endpoint accepted: no scheduler fallback";
  json::value after = nullptr;
  ASSERT_TRUE(kit::wait_for(
      [&] {
        after = pinned("GET", "/api/health");
        // An answer alone is not enough: the old process may still be serving for a moment after
        // it accepted the restart, so the pid has to differ too.
        return after.is_object() && after["pid"] != before["pid"];
      },
      30s))
      << "the server process was not replaced";
  EXPECT_GT(after["started_at"].get<double>(), before["started_at"].get<double>());
  EXPECT_EQ(after["version"], "2.1.15") << "the new process reports the app's version";
  EXPECT_EQ(count_of(kit::read_text(server_data_dir() / "server.log"), "engine stand-in: standard output"), 1u)
      << "the task itself was not restarted";

  // The server is current now, and no engine file asks for a newer build: nothing happens.
  EXPECT_FALSE(keep_current());
}

TEST_F(ServerUpkeepEndToEnd, ARefusedRestartEndsAndRunsTheScheduledTask) {
  ASSERT_TRUE(pinned("POST", "/__fake/health", {{"version", "2.1.9"}}).is_object());
  // Makes the restart endpoint answer 401, which forces the upkeep onto the scheduler.
  ASSERT_TRUE(pinned("POST", "/__fake/script",
                     {{"routes", json::value::array(
                                     {{{"method", "POST"}, {"path", "/api/admin/engine/restart"}, {"status", 401}}})}})
                  .is_object());
  const int task_before = tools.task_pid("TovaneServer");
  const auto before = pinned("GET", "/api/health");
  ASSERT_TRUE(before.is_object());
  const auto runs_before = schtasks_runs();

  EXPECT_TRUE(keep_current());
  const auto runs = tools.runs("schtasks");
  // Exactly two further runs, in this order: the task is ended first, so that the old process
  // gives up the port before the new one starts.
  ASSERT_EQ(runs.size(), runs_before + 2);
  EXPECT_EQ(runs[runs_before]["argv"][1], "/End");
  EXPECT_EQ(runs[runs_before + 1]["argv"][1], "/Run");
  EXPECT_NE(tools.task_pid("TovaneServer"), task_before);
  json::value after = nullptr;
  ASSERT_TRUE(kit::wait_for(
      [&] {
        after = pinned("GET", "/api/health");
        return after.is_object();
      },
      30s))
      << "the scheduled task did not start the server again";
  EXPECT_NE(after["pid"], before["pid"]);
  EXPECT_GE(after["started_at"].get<double>(), before["started_at"].get<double>());
  // One start line from the install and one from the /Run above; the endpoint route in the
  // previous test leaves just one.
  EXPECT_EQ(count_of(kit::read_text(server_data_dir() / "server.log"), "engine stand-in: standard output"), 2u)
      << "server.log shows two starts";
}

#ifdef TOVANE_TEST_SHELL
// The real shell on the headless backend, launched with the own server in its settings.
class shell_launch {
 public:
  shell_launch(const kit::temp_home& home, const std::string& name) : log_(home.path(name + ".log")) {
    platform::spawn_options o;
    o.program = TOVANE_TEST_SHELL;
    o.log_file = log_;
    auto started = platform::spawn(o);
    // Throws because a gtest ASSERT cannot be used in a constructor. The destructor does not run
    // then, so no signal is sent for a child that never started.
    if (!started) throw std::runtime_error(started.error());
    child_ = std::move(*started);
  }
  ~shell_launch() {
    ::kill(child_.pid(), SIGTERM);
    // Waiting after SIGTERM means the shell is really gone when the scope closes, so two launches
    // never overlap.
    child_.wait();
  }
  std::string output() const { return kit::read_text(log_); }
  bool wait_for_output(const std::string& text, std::chrono::milliseconds deadline) const {
    return kit::wait_for([&] { return output().find(text) != std::string::npos; }, deadline);
  }

 private:
  fs::path log_;
  platform::child_process child_;
};

TEST_F(ServerUpkeepEndToEnd, ALaunchRestartsAnOutdatedOwnServerAndJoinsItAndTheNextLaunchOnlyChecksIt) {
  // Has to happen before the first launch. The callback changes the existing settings in place, so
  // the own-server entry recorded by SetUp stays.
  ASSERT_TRUE(config::update_config([](config::AppConfig& c) {
    c.check_updates = false;
    c.setup_completed = "legacy";
    c.last_run_version = "2.1.15";
    c.managed_engine = false;
    c.engine_url = "http://127.0.0.1:9";
  }));
  const auto before = pinned("GET", "/api/health");
  ASSERT_TRUE(before.is_object());
  ASSERT_TRUE(pinned("POST", "/__fake/health", {{"version", "2.1.9"}}).is_object());
  {
    shell_launch first(home, "first");
    // The sought text ends with its newline, so it matches once the whole line has been written.
    // The escaped bytes are a dash in UTF-8.
    ASSERT_TRUE(first.wait_for_output(
        "[tovane] server runs Some(\"2.1.9\"), app is 2.1.15 \xE2\x80\x94 restarting the server\n", 60s))
        << first.output();
    json::value after = nullptr;
    ASSERT_TRUE(kit::wait_for(
        [&] {
          after = pinned("GET", "/api/health");
          return after.is_object() && after["pid"] != before["pid"];
        },
        60s))
        << first.output();
    EXPECT_EQ(after["version"], "2.1.15");
    // After its 8 s pause the task waits for the server again: the new process sees that request.
    ASSERT_TRUE(pinned("POST", "/__fake/reset", json::value::object()).is_object());
    json::value log = nullptr;
    EXPECT_TRUE(kit::wait_for(
        [&] {
          // Requests to /__fake routes must stay out of this log; otherwise the polling itself
          // would fill it and log[0] would not be the shell's request.
          log = pinned("GET", "/__fake/log");
          return log.is_array() && !log.empty();
        },
        60s))
        << first.output();
    // The wait above is only an EXPECT, so this stops the test before log[0] is read from a null
    // or empty value.
    ASSERT_TRUE(log.is_array() && !log.empty());
    EXPECT_EQ(log[0]["path"], "/api/health");
    // Then it joins the restarted server as its admin member.
    EXPECT_TRUE(first.wait_for_output("[tovane] team: this app is now a member of the server on this machine\n", 120s))
        << first.output();
    // This is the text glibc prints when it aborts on memory freed twice; it would end up in the
    // captured output.
    EXPECT_EQ(first.output().find("double free"), std::string::npos) << first.output();
  }
  // The first shell has ended with its scope, so after this reset the log holds the second
  // launch's requests alone.
  ASSERT_TRUE(pinned("POST", "/__fake/reset", json::value::object()).is_object());
  {
    shell_launch second(home, "second");
    json::value log = nullptr;
    // The upkeep's health check, the readiness wait's (the team proxy's monitor may add its own)
    // and the member's name check: a member already, it neither restarts nor joins again.
    const auto reached_name_check = [&] {
      // Each poll overwrites the outer log, and the loop below examines the last one fetched, the
      // one with the name check in it.
      log = pinned("GET", "/__fake/log");
      if (!log.is_array()) return false;
      for (const auto& entry : log)
        if (entry["path"] == "/api/hub/members/me") return true;
      return false;
    };
    ASSERT_TRUE(kit::wait_for(reached_name_check, 120s)) << second.output() << json::write_compact(log);
    int health_checks = 0;
    for (const auto& entry : log) {
      // A restart or a join would show up as another method or another path, so each entry has to
      // be a GET of one of the two known paths.
      EXPECT_EQ(entry["method"], "GET") << json::write_compact(entry);
      if (entry["path"] == "/api/health")
        ++health_checks;
      else
        EXPECT_EQ(entry["path"], "/api/hub/members/me") << json::write_compact(entry);
    }
    EXPECT_GE(health_checks, 2) << json::write_compact(log);
    EXPECT_EQ(second.output().find("restarting the server"), std::string::npos) << second.output();
  }
}
#endif

}  // namespace
}  // namespace tovane::service
