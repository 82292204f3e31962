// The engine launcher with the stand-in as the bundled engine: start, reuse, stale replacement,
// profiles, and stopping at exit.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/test_app.hpp"
#include "base/app_identity.hpp"
#include "common/wait_for.hpp"
#include "config/config_file.hpp"
#include "engine/bundled_engine.hpp"
#include "engine/engine_runtime.hpp"
#include "engine/engine_stop.hpp"
#include "engine/launcher.hpp"
#include "engine/engine_kit.hpp"
#include "engine/engine_commands.hpp"
#include "home/temp_home.hpp"
#include "net/run_sync.hpp"
#include "platform/process.hpp"
#include "platform/unique_fd.hpp"
#include "standin/standin.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tovane;
using tovane::json::value;

namespace {

// A port that was free a moment ago.
std::uint16_t free_port() {
  // The socket is only bound, not put into listening state, and closes when fd goes out of scope
  // at return. That leaves the port open for the engine to bind.
  const platform::unique_fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Zero initialisation leaves sin_port at 0, which makes bind pick an unused port. getsockname
  // then writes the picked port back into addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // len must hold the buffer size before the call, because getsockname reads it as well as writing
  // it.
  socklen_t len = sizeof addr;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

std::uint16_t port_of(const std::string& url) {
  return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

// The build record placed beside the stand-in (tests/kit/engine/build_info.json).
const value local_build = {{"commit", "5f3c2a9e81d04b6c7a2e9f10b3d4c5e6f7a8b9c0"},
                           {"built_at", "2026-11-30T09:12:44Z"}};

class engine_launch_test : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.set_env("TOVANE_ENGINE_STANDIN_LOG", record_.string());
    // A profile set in the environment of whoever runs the tests would move the data folder and
    // turn reuse off, so it is cleared here.
    home_.set_env("TOVANE_DESKTOP_PROFILE", std::nullopt);
    tools_.install({"cmd", "taskkill"});
    home_.set_env("PATH", tools_.path_with_bin());
    ASSERT_TRUE(program_) << "the stand-in engine is not in this test's resource folder";
  }

  // Starts from a default AppConfig, so a second call in one test drops whatever an earlier call
  // set. The ASSERT leaves only this helper: on a failed save the test itself carries on.
  void configure(std::string engine_url, bool reuse = true) {
    config::AppConfig c;
    c.engine_url = std::move(engine_url);
    c.reuse_external_engine = reuse;
    ASSERT_TRUE(config::save_config(c));
  }

  // The URL gets a freshly picked port, so that no running engine is expected there and the
  // outcome depends on the managed flag and the two lines. A nullopt leaves that line unset.
  void configure_commands(bool managed, std::optional<std::string> start_cmd, std::optional<std::string> stop_cmd) {
    config::AppConfig c;
    c.engine_url = "http://localhost:" + std::to_string(free_port());
    c.managed_engine = managed;
    c.start_cmd = std::move(start_cmd);
    c.stop_cmd = std::move(stop_cmd);
    ASSERT_TRUE(config::save_config(c));
  }

  using body = boost::asio::awaitable<framework::command_result> (*)(framework::app&);
  // Runs the coroutine on the app's executor and blocks the test thread until its result is there.
  // A body is a plain function pointer, so any command that takes just the app fits.
  framework::command_result call(body command) { return kit::run_sync(app_.executor(), command(app_)); }

  // Reads the config back from disk, which makes the last configure call the one that counts.
  result<std::string> launch() { return engine::spawn_managed_engine(app_, config::load_config()); }

  // An engine of this product already running before the launch, answering with this health.
  kit::running_engine start_external(const value& health) {
    auto engine = kit::start_running_engine(*program_, home_.path("external.log"));
    // EXPECT is used because gtest's ASSERT macros return without a value and so do not compile in
    // a function that returns one. The early return below takes over that role.
    EXPECT_TRUE(engine) << "the external engine did not start";
    if (!engine) return {};
    // The health is set through the engine's URL, so the engine has to be answering first.
    EXPECT_TRUE(kit::wait_until_answers(engine->url(), 20s));
    EXPECT_TRUE(kit::set_fake_engine_health(engine->url(), health));
    return std::move(*engine);
  }

  // Runs of the stand-in started by the launcher (the external ones run with TOVANE_PORT 0).
  std::vector<value> launched_runs() const {
    std::vector<value> runs;
    for (auto& run : kit::engine_standin_runs(record_)) {
      // A run without the variable reads as "" and is counted as launched; exactly "0" marks an
      // external engine.
      if (run["env"].value("TOVANE_PORT", "") != "0") runs.push_back(run);
    }
    return runs;
  }

  // Counts the health requests in the engine's own log. Tests compare the count before and after a
  // launch and not with zero, because the setup may already have asked for the health.
  std::size_t health_probes(const std::string& url) const {
    std::size_t n = 0;
    for (const auto& r : kit::fake_engine_log(url)) n += r.value("path", "") == "/api/health";
    return n;
  }

  // Members are built in this order and destroyed in reverse. home_ comes first because tools_ and
  // record_ take their paths from it, and app_ precedes runtime_ and program_, which are both
  // obtained from it.
  kit::temp_home home_;
  kit::standin tools_{home_.path("tools")};
  fs::path record_ = home_.path("standin-runs.jsonl");
  // Twice as fast: the probe wait is 2 s and the pause after a stale stop 0.75 s.
  kit::test_app app_{2.0};
  engine::EngineRuntime& runtime_ = app_.add_state<engine::EngineRuntime>();
  // Looked up while the fixture is built, before SetUp runs. SetUp fails the test when it is
  // empty, so the tests can dereference it.
  std::optional<fs::path> program_ = engine::find_bundled_engine(app_);
};

}  // namespace

// Follows one engine through its whole life: first start, what the child received, its log, a
// repeated launch, and the stop at exit.
TEST_F(engine_launch_test, starts_the_bundled_engine_with_its_port_environment_data_folder_and_log) {
  const std::uint16_t port = free_port();
  configure("http://localhost:" + std::to_string(port));
  // Old text is put into the log first, so that its absence further down proves the start emptied
  // the file instead of appending to it.
  const fs::path log = home_.app_dir() / "desktop-engine.log";
  kit::write_text(log, "output of an earlier start\n");

  const auto url = launch();
  ASSERT_TRUE(url) << url.error();
  // The config says localhost, but the URL handed out names the loopback address with the same
  // port.
  EXPECT_EQ(*url, "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(runtime_.url(), *url);
  EXPECT_TRUE(runtime_.holds_child());

  // launch() can return before the child has written its record, so the record is waited for.
  ASSERT_TRUE(kit::wait_for([&] { return launched_runs().size() == 1; }, 20s));
  const value run = launched_runs()[0];
  // The program path is the whole command line; settings reach the engine through the environment.
  EXPECT_EQ(run["argv"], value::array({program_->string()}));
  EXPECT_EQ(run["env"]["TOVANE_PORT"], std::to_string(port));
  EXPECT_EQ(run["env"]["TOVANE_DATA"], (home_.app_dir() / "data").string());
  EXPECT_EQ(run["env"]["TOVANE_AUTH_MODE"], "local");
  // This makes Python write its output unbuffered, so lines reach the log when they are printed
  // and not when a buffer fills.
  EXPECT_EQ(run["env"]["PYTHONUNBUFFERED"], "1");
  EXPECT_EQ(run["env"]["HOME"], home_.path("home").string());  // the rest of the environment is kept
  EXPECT_EQ(run["cwd"], fs::current_path().string());
  // Checked from the child's side: nothing but the standard three descriptors reached it.
  EXPECT_EQ(run["fds"], value::parse("[0,1,2]"));
  // The home is new for each test, so the folder was made during this start.
  EXPECT_TRUE(fs::is_directory(home_.app_dir() / "data"));

  ASSERT_TRUE(kit::wait_until_answers(*url, 20s));
  ASSERT_TRUE(kit::wait_for(
      [&] {
        // Both output streams must end up in the same file. They are polled for because the child
        // writes them in its own time.
        const auto text = kit::read_text(log);
        return text.find("engine stand-in: standard output\n") != std::string::npos &&
               text.find("engine stand-in: standard error\n") != std::string::npos;
      },
      20s));
  EXPECT_EQ(kit::read_text(log).find("earlier start"), std::string::npos);

  // A second launch answers the recorded URL at once: no probe, no second engine.
  const std::size_t probes = health_probes(*url);
  const auto again = launch();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *url);
  EXPECT_EQ(launched_runs().size(), 1u);
  EXPECT_EQ(health_probes(*url), probes);

  // Exit: the engine this app started is stopped and forgotten.
  const auto pid = static_cast<pid_t>(run["pid"].get<int>());
  // The pid was taken from the run record beforehand, because the runtime forgets its child here
  // and the check below still needs the number.
  engine::stop_started_engine(app_);
  EXPECT_FALSE(runtime_.url());
  EXPECT_FALSE(runtime_.holds_child());
  // ECHILD means the child has already been reaped. A child still running would give 0, and one
  // that had exited but was not yet collected would give its pid.
  EXPECT_TRUE(::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD);
  // The inner wait is short so that each poll is one brief try; the outer one allows the port up
  // to 20 s to fall silent.
  EXPECT_TRUE(kit::wait_for([&] { return !kit::wait_until_answers(*url, 200ms); }, 20s));
  engine::stop_started_engine(app_);  // a second stop finds nothing
}

// The external server holds the configured port but names another engine in its health, so it is
// not reused. The launcher has to start its own engine on a different port and record that one.
TEST_F(engine_launch_test, a_busy_port_gives_the_engine_a_system_assigned_one) {
  auto external = start_external(value{{"engine", "other"}});  // answers, but is no engine of this product
  configure(external.url());
  const auto url = launch();
  ASSERT_TRUE(url) << url.error();
  EXPECT_NE(port_of(*url), external.port);
  ASSERT_TRUE(kit::wait_for([&] { return launched_runs().size() == 1; }, 20s));
  // The child is given the real number of its new port, the same one as in the returned URL, and
  // not 0 or the configured port.
  EXPECT_EQ(launched_runs()[0]["env"]["TOVANE_PORT"], std::to_string(port_of(*url)));
  EXPECT_EQ(runtime_.url(), *url);
  EXPECT_TRUE(kit::wait_until_answers(*url, 20s));
}

// The external engine reports "ok" and the app's own version, so its health gives no sign of a
// stale or foreign engine. The unchanged probe count shows that the launcher did not even ask.
TEST_F(engine_launch_test, without_reuse_or_under_a_profile_a_running_engine_is_never_probed) {
  auto external = start_external(value{{"status", "ok"}, {"version", std::string(app_version)}});
  // The baseline is taken after the external engine is set up, so requests made by the setup
  // itself do not count against the launcher.
  const std::size_t probes = health_probes(external.url());
  std::size_t launches = 0;
  for (const bool profile : {false, true}) {
    SCOPED_TRACE(profile ? "profile" : "reuse off");
    // The spaces around the name are deliberate: the folder expected below is "work", so the name
    // must be trimmed before it becomes part of a path.
    home_.set_env("TOVANE_DESKTOP_PROFILE", profile ? std::optional<std::string>(" work ") : std::nullopt);
    configure(external.url(), /*reuse=*/profile);  // a profile turns reuse off by itself

    const auto url = launch();
    ASSERT_TRUE(url) << url.error();
    EXPECT_NE(port_of(*url), external.port);
    EXPECT_EQ(health_probes(external.url()), probes);

    // Without a profile the data and log sit directly in the app folder; with " work " they sit in
    // profiles/work below it.
    const fs::path base = profile ? home_.app_dir() / "profiles" / "work" : home_.app_dir();
    ++launches;
    // The record file is kept across both rounds, so the expected number of runs grows from 1 to 2
    // and back() is the newest.
    ASSERT_TRUE(kit::wait_for([&] { return launched_runs().size() == launches; }, 20s));
    EXPECT_EQ(launched_runs().back()["env"]["TOVANE_DATA"], (base / "data").string());
    EXPECT_TRUE(fs::is_directory(base / "data"));
    EXPECT_TRUE(kit::wait_for(
        [&] { return kit::read_text(base / "desktop-engine.log").find("standard error") != std::string::npos; }, 20s));
    // Without this stop the next round's launch would return the URL already recorded and start
    // nothing.
    engine::stop_engine(app_);
    fs::remove_all(home_.app_dir() / "data");
  }
}

TEST_F(engine_launch_test, an_engine_of_the_same_build_or_not_frozen_is_reused_and_left_running_at_exit) {
  // The first row matches the local build: its commit 5f3c2a9 is a prefix of the full local one,
  // and built_at is equal. The second is not frozen, so its differing version and commit do not
  // matter. In the third, frozen is the text "true" and not a boolean, which counts as not frozen.
  const value rows[] = {
      {{"frozen", true}, {"version", "2.1.15"}, {"commit", "5f3c2a9"}, {"built_at", local_build["built_at"]}},
      {{"frozen", false}, {"version", "1.0.0"}, {"commit", "0000000"}},
      {{"frozen", "true"}, {"version", "2.1.14"}},
  };
  for (const auto& health : rows) {
    SCOPED_TRACE(health.dump());
    auto external = start_external(health);
    // The pid is known only once the process runs, so it is added to the health already set.
    ASSERT_TRUE(kit::set_fake_engine_health(external.url(), value{{"pid", external.process.pid()}}));
    const std::string configured = "http://localhost:" + std::to_string(external.port) + "/";
    configure(configured);

    testing::internal::CaptureStderr();
    const auto url = launch();
    // The captured text is taken before the ASSERT below, since a failed ASSERT returns at once
    // and would leave stderr redirected.
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(*url, configured);  // exactly as configured, trailing '/' included
    EXPECT_EQ(err, "[tovane] reusing external engine at " + configured + " (status=Some(\"ok\"), pid=Some(" +
                       std::to_string(external.process.pid()) + "))\n");
    // A reused engine is not recorded in the runtime. That is why the stop at exit finds nothing
    // to stop and the engine stays up.
    EXPECT_FALSE(runtime_.url());
    EXPECT_FALSE(runtime_.holds_child());
    EXPECT_TRUE(launched_runs().empty());

    engine::stop_started_engine(app_);
    EXPECT_TRUE(external.process.running());
    EXPECT_TRUE(kit::wait_until_answers(external.url(), 5s));
  }
}

TEST_F(engine_launch_test, a_stale_bundled_engine_of_an_earlier_install_is_stopped_and_replaced) {
  // The first row is frozen with an older version. The second has no version and a matching commit
  // prefix, but its built_at differs from the local build record.
  const value rows[] = {
      {{"frozen", true}, {"version", "2.1.14"}},
      {{"frozen", true}, {"version", nullptr}, {"commit", "5f3c2a9"}, {"built_at", "2025-01-01T00:00:00Z"}},
  };
  for (const auto& health : rows) {
    SCOPED_TRACE(health.dump());
    auto stale = start_external(health);
    const auto pid = stale.process.pid();
    ASSERT_TRUE(kit::set_fake_engine_health(stale.url(), value{{"pid", pid}}));
    configure(stale.url());
    // Calls to taskkill add up over the rows, so each round is measured against its own starting
    // count.
    const std::size_t kills = tools_.runs("taskkill").size();

    testing::internal::CaptureStderr();
    const auto url = launch();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(err, "[tovane] stopping a stale engine from an earlier install (pid " + std::to_string(pid) + ")\n");
    const auto runs = tools_.runs("taskkill");
    ASSERT_EQ(runs.size(), kills + 1);
    // The program's own name, argv[0], is compared with itself and so left open; what is fixed is
    // the forced kill of exactly this pid.
    EXPECT_EQ(runs.back()["argv"], value::array({runs.back()["argv"][0], "/PID", std::to_string(pid), "/F"}));
    // The stand-in taskkill ends nothing, so the old engine still holds its port.
    EXPECT_NE(port_of(*url), stale.port);
    EXPECT_EQ(runtime_.url(), *url);
    // Clears the recorded URL, so that the next row goes through the probe again.
    engine::stop_engine(app_);
  }
}

// A stale health alone is not enough for a kill: the pid must be a positive number that belongs to
// the bundled program. In each row the launcher leaves the old engine alone and starts its own on
// another port.
TEST_F(engine_launch_test, a_stale_engine_that_is_not_the_bundled_program_or_names_no_pid_is_left_alone) {
  // A live process that is not the engine. Its pid, reported by the first row's health, stands for
  // a number that belongs to something else.
  auto other = platform::spawn({.program = "sleep", .args = {"300"}});
  ASSERT_TRUE(other);
  // clang-format off
  const value rows[] = {
      {{"frozen", true}, {"version", "2.1.14"}, {"pid", other->pid()}},  // some other program
      {{"frozen", true}, {"version", "2.1.14"}, {"pid", nullptr}},        // no pid at all
      {{"frozen", true}, {"version", "2.1.14"}, {"pid", -3}},
  };
  // clang-format on
  for (const auto& health : rows) {
    SCOPED_TRACE(health.dump());
    auto stale = start_external(health);
    configure(stale.url());
    testing::internal::CaptureStderr();
    const auto url = launch();
    // An empty capture shows that neither the stop message nor the reuse message was printed.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(url) << url.error();
    EXPECT_NE(port_of(*url), stale.port);
    EXPECT_TRUE(tools_.runs("taskkill").empty());
    EXPECT_TRUE(other->running());
    engine::stop_engine(app_);
  }
}

// The same two commands are run under three configs: managed, not managed with lines, and not
// managed without lines. The counts of cmd calls and launched runs tell which path each one took.
TEST_F(engine_launch_test, engine_start_and_stop_use_the_bundled_engine_only_when_managed) {
  // Managed: the bundled engine starts and stops; the configured lines are never run.
  configure_commands(true, "start-line", "stop-line");
  auto started = call(engine::engine_start);
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(started->is_null());
  const auto url = runtime_.url();
  ASSERT_TRUE(url);
  EXPECT_TRUE(kit::wait_until_answers(*url, 20s));
  // A second start while the child is held starts nothing new.
  ASSERT_TRUE(call(engine::engine_start));
  EXPECT_EQ(runtime_.url(), url);

  auto stopped = call(engine::engine_stop);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->is_null());
  EXPECT_FALSE(runtime_.url());
  EXPECT_FALSE(runtime_.holds_child());
  ASSERT_TRUE(call(engine::engine_stop));  // again: nothing to stop, still null
  EXPECT_TRUE(tools_.runs("cmd").empty());
  // Two starts and two stops gave one run, so the second start used the child already held.
  EXPECT_EQ(launched_runs().size(), 1u);

  // Not managed: the lines run through cmd although the bundled engine is there.
  configure_commands(false, "start-line", "stop-line");
  ASSERT_TRUE(call(engine::engine_start));
  ASSERT_TRUE(call(engine::engine_stop));
  const auto runs = tools_.runs("cmd");
  ASSERT_EQ(runs.size(), 2u);
  // The configured line arrives as one argument at index 2, after the program and one argument
  // before it.
  EXPECT_EQ(runs[0]["argv"][2], "start-line");
  EXPECT_EQ(runs[1]["argv"][2], "stop-line");
  EXPECT_FALSE(runtime_.url());

  configure_commands(false, std::nullopt, std::nullopt);
  // Without a start line an unmanaged config gives an error and does not fall back to the bundled
  // engine; the run count below stays at 1 from the managed part.
  const auto failed = call(engine::engine_start);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no bundled engine and no start_cmd configured");
  EXPECT_EQ(launched_runs().size(), 1u);
}

// The reuse setting is left at its default here, and a health that is not frozen makes the engine
// reusable. The stop that follows must not reach a process this app did not start.
TEST_F(engine_launch_test, engine_stop_after_a_reuse_leaves_the_reused_engine_running) {
  auto external = start_external(value{{"frozen", false}});
  config::AppConfig c;
  c.engine_url = external.url();
  ASSERT_TRUE(config::save_config(c));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(call(engine::engine_start));
  // Ends the capture and drops its text; the reuse message is checked in another test.
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(call(engine::engine_stop));
  EXPECT_TRUE(external.process.running());
  EXPECT_TRUE(kit::wait_until_answers(external.url(), 5s));
}
