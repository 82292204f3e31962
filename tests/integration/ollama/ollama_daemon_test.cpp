// Starting, replacing and stopping the Ollama daemon on its fixed port 11434, inside private
// namespaces, with stand-in Ollama and taskkill programs.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>

#include <gtest/gtest.h>

#include "common/skip_or_fail.hpp"
#include "common/wait_for.hpp"
#include "home/temp_home.hpp"
#include "ollama/fake_ollama.hpp"
#include "ollama/ollama_commands.hpp"
#include "ollama/ollama_daemon.hpp"
#include "ollama/ollama_probe.hpp"
#include "ollama/ollama_standins.hpp"
#include "ollama_test_app.hpp"
#include "platform/process.hpp"

namespace tovane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class OllamaDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!in_private_namespace()) TOVANE_SKIP_OR_FAIL("needs the private namespace runner (port 11434)");
    // The scratch mounts hide whatever is installed on the machine in the fixed places that
    // detection looks at.
    ASSERT_TRUE(mount_scratch("/opt"));
    ASSERT_TRUE(mount_scratch("/usr/local/bin"));
    home_.emplace();
    standins_.emplace(home_->path("standins"));
    standins_->install_taskkill(home_->path("bin"));
    home_->set_env("PATH", home_->path("bin").string() + ":/usr/bin:/bin");
    home_->set_env("LOCALAPPDATA", std::nullopt);
    managed_exe_ = home_->path("data/ai.tovane.desktop/ollama/bin/ollama.exe");
  }

  // The managed copy with its version record.
  void install_managed(const kit::ollama_script& script, std::optional<std::string> record = std::nullopt) {
    // The record is written exactly as given, two levels above the executable, in the managed
    // folder itself. Without a record there is no version.txt.
    standins_->install_ollama(managed_exe_, script);
    if (record) kit::write_text(managed_exe_.parent_path().parent_path() / "version.txt", *record);
  }

  bool answers(ollama_test_app& app) { return app.run(ollama::ollama_answers(app)); }

  // Signal 0 delivers nothing and just tests whether the process exists. The check for a positive
  // pid matters: kill with pid 0 addresses the caller's own process group and would succeed, and 0
  // is what recorded_pid returns when no child is held.
  static bool alive(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

  // The pid of the recorded child.
  static int recorded_pid(ollama_test_app& app) {
    // The lock is held until the function returns, so the child cannot be replaced between the
    // test and the read of its pid.
    const auto child = app.ollama().child.lock();
    return *child ? (*child)->pid() : 0;
  }

  std::optional<kit::temp_home> home_;
  // Declared after home_, so it is destroyed first, while its folder still exists.
  std::optional<kit::ollama_standins> standins_;
  fs::path managed_exe_;
};

TEST_F(OllamaDaemon, OlderRunningDaemonIsEndedByImageNameAndTheManagedCopyStarted) {
  // The number speeds up the app's clock: at 2.0 the 2-second probe limit lasts one second.
  ollama_test_app app(2.0);
  const fs::path other = home_->path("elsewhere/ollama.exe");
  standins_->install_ollama(other, {.version = "0.5.7"});
  platform::spawn_options old_options;
  old_options.program = other;
  old_options.args = {"serve"};
  // Started by the test and not by the app, so the app holds no child for it and has to ask for
  // its version.
  auto old_daemon = platform::spawn(old_options);
  ASSERT_TRUE(old_daemon.has_value());
  // The older daemon must be answering before the app looks, or the app would find nothing to
  // replace.
  ASSERT_TRUE(kit::wait_for([&] { return answers(app); }, 10s));
  install_managed({.version = "0.6.0"}, " 0.6.0\n");

  const auto started = app.run(ollama::ensure_ollama_running(app));
  ASSERT_TRUE(started.has_value()) << started.error();

  // The comparison is ordered: "ollama app.exe" has to be ended before "ollama.exe".
  const std::vector<json::value> expected_kills{json::value{{"args", {"/IM", "ollama app.exe", "/F"}}},
                                                json::value{{"args", {"/IM", "ollama.exe", "/F"}}}};
  EXPECT_EQ(standins_->taskkill_runs(), expected_kills);
  EXPECT_TRUE(kit::wait_for([&] { return !old_daemon->running(); }, 5s)) << "the older daemon was ended";
  const auto runs = standins_->ollama_runs();
  // The first run is the older daemon that the test started, the second is the managed copy.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1]["program"], managed_exe_.string());
  EXPECT_EQ(runs[1]["args"], json::value({"serve"}));
  EXPECT_EQ(recorded_pid(app), runs[1]["pid"].get<int>());
  EXPECT_EQ(app.run(ollama::running_ollama_version(app)), "0.6.0");

  ollama::stop_started_ollama(app);
  EXPECT_FALSE(ollama::ollama_child_held(app));
  // Checked without a wait, so stopping must have ended and reaped the process by the time it
  // returns; an unreaped child would still count as alive.
  EXPECT_FALSE(alive(runs[1]["pid"].get<int>()));
  ollama::stop_started_ollama(app);  // nothing recorded any more: does nothing
}

TEST_F(OllamaDaemon, OlderDaemonThatSurvivesTheKillIsReportedAndNothingStarts) {
  // 400 ms probes: the survivor must answer each one, also under ThreadSanitizer on a loaded machine.
  ollama_test_app app(5.0);
  kit::fake_ollama survivor("0.5.7", 11434);  // not a registered process: taskkill cannot end it
  install_managed({.version = "0.6.0"}, "0.6.0");

  const auto started = app.run(ollama::ensure_ollama_running(app));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "an older Ollama is running and could not be stopped");
  // Both image names were tried, yet the port is still answered, so no new daemon may be started.
  EXPECT_EQ(standins_->taskkill_runs().size(), 2u);
  EXPECT_TRUE(standins_->ollama_runs().empty());
  EXPECT_FALSE(ollama::ollama_child_held(app));
  // 1 probe before, 12 while waiting for the daemon to go, 1 after.
  EXPECT_EQ(survivor.requests_to("/api/tags"), 14u);
}

TEST_F(OllamaDaemon, RunningDaemonIsKeptUnlessOlderThanTheManagedRecord) {
  struct row {
    std::string_view name;
    std::optional<std::string> record;  // version.txt of the managed copy; none: no managed copy
    std::optional<kit::scripted_reply> version_reply;
    // The expected answer of running_ollama_is_older. Rows with false also go through
    // ensure_ollama_running.
    bool older;
  };
  // The late reply names an older version on purpose: if the app waited for it, the row would give
  // true.
  kit::scripted_reply slow = kit::scripted_reply::json(200, json::value{{"version", "0.5.7"}});
  slow.delay = 3s;  // past the 2-second limit (500 ms at this clock, room enough for a slow build)
  const auto version = [](const char* v) { return kit::scripted_reply::json(200, json::value{{"version", v}}); };
  // When the record or the reply gives no usable version text, the daemon is kept. Versions
  // compare by number, not as text: 0.10.0 is newer than 0.9.9 although it sorts before it. A
  // version text without digits, such as "dev", counts as older than 0.6.0.
  const row rows[] = {
      {"no managed copy", std::nullopt, version("0.1.0"), false},
      {"no version record", "", version("0.1.0"), false},
      {"record not UTF-8", "0.6.\xff", version("0.1.0"), false},
      {"record only white space", " \n\t", version("0.1.0"), false},
      {"equal after trimming the record", " 0.6.0\r\n", version("0.6.0"), false},
      {"pre-release equals its release", "0.6.0", version("0.6.0-rc1"), false},
      {"running is newer", "0.9.9", version("0.10.0"), false},
      {"version request too slow", "0.6.0", slow, false},
      {"version request fails", "0.6.0", kit::scripted_reply{.close_without_reply = true}, false},
      {"reply not JSON", "0.6.0", kit::scripted_reply::text(200, "0.5.7"), false},
      {"reply without version", "0.6.0", kit::scripted_reply::json(200, json::value{{"v", "0.5.7"}}), false},
      {"version as a number", "0.6.0", kit::scripted_reply::json(200, json::value{{"version", 5}}), false},
      {"running is older", "0.6.0", version("0.5.7"), true},
      {"older, whatever the status", "0.6.0", kit::scripted_reply::json(500, json::value{{"version", "0.5.7"}}), true},
      {"running version without digits", "0.6.0", version("dev"), true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Removes the executable and version.txt together, so no row sees the record of the one
    // before.
    fs::remove_all(managed_exe_.parent_path().parent_path());
    // Three cases: no value means no managed copy, an empty text means a copy without version.txt,
    // and other texts are written as they stand.
    if (r.record) {
      install_managed({});
      if (!r.record->empty()) kit::write_text(managed_exe_.parent_path().parent_path() / "version.txt", *r.record);
    }
    ollama_test_app app(4.0);
    kit::fake_ollama daemon;
    daemon.answer_version(*r.version_reply);
    // The fake daemon of each row listens at its own address, so the app is pointed there instead
    // of at the fixed port.
    app.ollama().address = daemon.address();
    EXPECT_EQ(app.run(ollama::running_ollama_is_older(app)), r.older);
    // For an older daemon, ensure_ollama_running would go on to end and replace it, which the
    // tests above cover.
    if (!r.older) {
      // A daemon that is not older is accepted as it is.
      EXPECT_TRUE(app.run(ollama::ensure_ollama_running(app)).has_value());
      EXPECT_TRUE(standins_->taskkill_runs().empty());
      EXPECT_TRUE(standins_->ollama_runs().empty());
      EXPECT_FALSE(ollama::ollama_child_held(app));
    }
  }
}

TEST_F(OllamaDaemon, DaemonThisAppStartedIsAcceptedWithoutAskingItsVersion) {
  ollama_test_app app(2.0);
  // The stand-in reports an older version than the record: asking would end it.
  install_managed({.version = "0.5.0"}, "0.6.0");
  ASSERT_TRUE(app.run(ollama::ensure_ollama_running(app)).has_value());
  ASSERT_TRUE(ollama::ollama_child_held(app));
  // The daemon now answers with 0.5.0 against a record of 0.6.0, which would make it older. The
  // held child is what lets it be accepted, so there is no kill and no second run.
  ASSERT_TRUE(app.run(ollama::ensure_ollama_running(app)).has_value());
  EXPECT_TRUE(standins_->taskkill_runs().empty());
  EXPECT_EQ(standins_->ollama_runs().size(), 1u);
}

TEST_F(OllamaDaemon, StartThatAnswersLateSucceeds) {
  ollama_test_app app(2.0);  // 15 pauses of 250 ms against a start that takes 400 ms
  install_managed({.mode = "late", .delay_ms = 400});
  const auto started = app.run(ollama::ollama_start(app));
  ASSERT_TRUE(started.has_value()) << started.error().dump();
  // A successful start carries null as its value.
  EXPECT_TRUE(started.value().is_null());
  EXPECT_TRUE(ollama::ollama_child_held(app));
  EXPECT_TRUE(answers(app));
}

TEST_F(OllamaDaemon, StartThatNeverAnswersFailsAndStaysRecordedUntilStopped) {
  // At this clock the 15 pauses between probes, half a second each in real use, take about 150 ms
  // together.
  ollama_test_app app(50.0);
  install_managed({.mode = "never"});
  const auto started = app.run(ollama::ollama_start(app));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), json::value("ollama serve started but daemon did not answer in time"));

  const auto status = app.run(ollama::ollama_status(app));
  // The two flags are independent: "managed" says that the app holds a child, "running" that a
  // daemon answers. Here the process lives but stays silent.
  EXPECT_EQ(status.value()["managed"], true);
  EXPECT_EQ(status.value()["running"], false);
  // Read before the stop, because stopping clears the record.
  const int pid = recorded_pid(app);
  EXPECT_TRUE(alive(pid));
  ollama::stop_started_ollama(app);
  EXPECT_FALSE(alive(pid));
  EXPECT_EQ(app.run(ollama::ollama_status(app)).value()["managed"], false);
}

TEST_F(OllamaDaemon, StartThatExitsAtOnceFailsThenCountsAsStarted) {
  ollama_test_app app(50.0);
  install_managed({.mode = "exit"});
  const auto started = app.run(ollama::ensure_ollama_running(app));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "ollama serve started but daemon did not answer in time");
  ASSERT_TRUE(kit::wait_for([&] { return standins_->ollama_runs().size() == 1; }, 10s));
  // The exited child stays recorded: a later start succeeds at once without starting another.
  EXPECT_TRUE(app.run(ollama::ensure_ollama_running(app)).has_value());
  EXPECT_EQ(standins_->ollama_runs().size(), 1u);
}

TEST_F(OllamaDaemon, ExecutableThatCannotStartIsReportedWithTheSystemText) {
  ollama_test_app app(50.0);
  kit::write_text(managed_exe_, "not a program\n");
  // The execute permission is needed to get this far: without it the system would refuse with a
  // permission error, not with the format error expected below.
  fs::permissions(managed_exe_, fs::perms::owner_all);
  const auto started = app.run(ollama::ensure_ollama_running(app));
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "ollama serve failed: Exec format error (os error 8)");
  // A failed spawn must leave no child behind, or the next start would count as done.
  EXPECT_FALSE(ollama::ollama_child_held(app));
}

TEST_F(OllamaDaemon, NothingInstalledIsReportedAndAutoStartLogsIt) {
  ollama_test_app app(50.0);
  EXPECT_EQ(app.run(ollama::ollama_start(app)).error(), json::value("ollama not installed"));
  ::testing::internal::CaptureStderr();
  // The auto-start reports its failure on standard error alone. The captured text is compared
  // whole, so one line and nothing else may be written.
  app.run(ollama::auto_start_ollama(app));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[tovane] ollama auto-start skipped: ollama not installed\n");
}

TEST_F(OllamaDaemon, TwoStartsAtOnceCreateOneDaemon) {
  ollama_test_app app(2.0);
  install_managed({.mode = "late", .delay_ms = 300});
  // std::launch::async forces real threads; a deferred call would run inside get(), one after the
  // other. The 300 ms delay keeps the first start waiting for its daemon when the second one
  // arrives.
  auto first = std::async(std::launch::async, [&] { return app.run(ollama::ollama_start(app)); });
  auto second = std::async(std::launch::async, [&] { return app.run(ollama::ollama_start(app)); });
  EXPECT_TRUE(first.get().has_value());
  EXPECT_TRUE(second.get().has_value());
  // Both calls succeed, but the second must share the daemon of the first instead of starting its
  // own.
  EXPECT_EQ(standins_->ollama_runs().size(), 1u);
}

}  // namespace
}  // namespace tovane::test
