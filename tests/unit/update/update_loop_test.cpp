/*
 * Runs the update check loop against a scripted HTTPS host and judges it from the outside. The
 * host's route handler takes a snapshot of the pending update and of the events sent so far
 * whenever a manifest request arrives, so each snapshot shows what the passes before it did. Tests
 * wait for a number of arrivals and then compare the snapshots. The handler reads the shell, so
 * the shell must be stored in the fixture before the loop is spawned, and a page must listen
 * before the loop starts if its events are to be counted.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "common/wait_for.hpp"
#include "config/config_file.hpp"
#include "headless/failing_post_backend.hpp"
#include "home/temp_home.hpp"
#include "update/update_check_loop.hpp"
#include "update/update_runtime.hpp"
#include "update/update_service.hpp"
#include "update_shell.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// With this clock speed the four-hour wait lasts 400 ms.
constexpr double fast = 14400.0 / 0.4;

// What the loop had done when one manifest request arrived: the previous pass has ended by then.
struct arrival {
  // Taken on the steady clock in real time, not on the shell's sped-up clock, so gaps between
  // arrivals compare with converted waits.
  steady::time_point at;
  std::optional<json::value> pending;
  // A running total over the earlier passes, not the number sent by the last one.
  std::size_t events = 0;
};

// Member order matters: the host's folder comes from home, so home is built first. The shell is
// declared last and so is destroyed first, while the host its loop asks and the mutex and arrivals
// still exist.
struct loop_fixture {
  kit::temp_home home;
  kit::update_host host{home.path("host")};
  std::mutex mutex;
  std::vector<arrival> arrivals;
  std::unique_ptr<test::update_shell> shell;

  // The host signs its TLS certificate with its own CA, so the client must be pointed at that CA
  // before the first request.
  loop_fixture() { home.set_env("SSL_CERT_FILE", host.ca_file().string()); }

  // The manifest names a package, but these tests only check for updates and do not install, so
  // they serve nothing at /p.exe.
  kit::scripted_reply announce(const std::string& version) {
    return kit::scripted_reply::json(200,
                                     kit::update_host::manifest(version, host.url("/p.exe"), host.sign("MZ"), false));
  }
  // Answers the replies in turn (the last one repeats) and notes each arrival.
  void serve(std::vector<kit::scripted_reply> replies) {
    // The replies are captured by value because the handler outlives this call. The list must hold
    // at least one reply, since the index below is taken without a check for an empty list.
    host.server().route("GET", "/desktop/latest.json", [this, replies](const kit::logged_request&) {
      std::lock_guard lock(mutex);
      // Taken before the reply goes out, so arrival n shows the state left by passes 0 to n-1 and
      // nothing of pass n itself.
      arrival a{steady::now(), shell->app().state<update::UpdateRuntime>().pending(), available_events().size()};
      arrivals.push_back(a);
      // The arrival is already in the list, so size() - 1 is its own index. With four replies the
      // fifth arrival gives min(4, 3) = 3, the last reply again.
      return replies[std::min(arrivals.size() - 1, replies.size() - 1)];
    });
  }
  // Spawns the loop without a listening page. Tests that count events build the shell themselves,
  // to subscribe between opening the window and spawning the loop.
  void start(double speed) {
    shell = std::make_unique<test::update_shell>(host, test::update_shell_options{.clock_speed = speed});
    shell->open_wizard();
    auto& app = shell->app();
    boost::asio::co_spawn(app.executor(), update::update_check_loop(app), boost::asio::detached);
  }
  std::vector<json::value> available_events() {
    std::vector<json::value> out;
    const auto main = shell->backend().record("main");
    // A missing record of the window counts as no events.
    if (!main) return out;
    for (const auto& e : main->events)
      if (e["event"] == "tovane://update-available") out.push_back(e["payload"]);
    return out;
  }
  bool wait_arrivals(std::size_t n) {
    return kit::wait_for(
        [&] {
          // Locked anew for each poll and released in between, so the handler can add arrivals
          // while the test waits.
          std::lock_guard lock(mutex);
          return arrivals.size() >= n;
        },
        60s);
  }
  // Returns a copy, so the caller reads it without the lock. An index that has not arrived yet
  // throws, so wait for i + 1 arrivals first.
  arrival at(std::size_t i) {
    std::lock_guard lock(mutex);
    return arrivals.at(i);
  }
};

// Waits for the answer, so the subscription stands before the caller spawns the loop. A failed
// assertion here returns from this helper only and does not end the calling test.
void listen_for_updates(test::update_shell& shell) {
  auto f = shell.backend().invoke("main", framework::app_url("setup/index.html#update"), "plugin:event|listen",
                                  {{"event", "tovane://update-available"}});
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  ASSERT_TRUE(f.get().ok);
}

TEST(UpdateCheckLoop, TheFirstPassRunsAtOnce) {
  loop_fixture f;
  f.serve({f.announce("2.2.0")});
  f.start(1.0);  // a real four-hour wait: only a pass without one can arrive in time
  ASSERT_TRUE(f.wait_arrivals(1));
  // The arrival is noted before the reply is sent, so the stored update needs a wait of its own.
  EXPECT_TRUE(kit::wait_for([&] { return f.shell->app().state<update::UpdateRuntime>().pending().has_value(); }, 30s));
}

// Four replies drive four passes: an update, an error, a newer update and no update. The result of
// a pass shows only at the next arrival, so five arrivals are needed to judge all four.
TEST(UpdateCheckLoop, StoresThenAnnouncesKeepsOnErrorAndClearsOnNone) {
  loop_fixture f;
  kit::scripted_reply slow = f.announce("2.2.0");
  slow.delay = 300ms;
  // 2.1.15 is the version the shell runs by default, so the last manifest offers nothing newer.
  f.serve({slow, kit::scripted_reply::text(500, ""), f.announce("2.3.0"), f.announce("2.1.15")});
  f.shell = std::make_unique<test::update_shell>(f.host, test::update_shell_options{.clock_speed = fast});
  f.shell->open_wizard();
  listen_for_updates(*f.shell);
  boost::asio::co_spawn(f.shell->app().executor(), update::update_check_loop(f.shell->app()), boost::asio::detached);
  ASSERT_TRUE(f.wait_arrivals(5));

  const json::value first{{"notes", nullptr}, {"status", "update"}, {"version", "2.2.0"}};
  const json::value third{{"notes", nullptr}, {"status", "update"}, {"version", "2.3.0"}};
  EXPECT_FALSE(f.at(0).pending.has_value());
  EXPECT_EQ(f.at(1).pending, first) << "an update is stored";
  EXPECT_EQ(f.at(2).pending, first) << "an error leaves it";
  EXPECT_EQ(f.at(3).pending, third);
  EXPECT_FALSE(f.at(4).pending.has_value()) << "none clears it";
  EXPECT_EQ(f.at(1).events, 1u);
  EXPECT_EQ(f.at(2).events, 1u) << "an error sends nothing";
  EXPECT_EQ(f.at(3).events, 2u);
  EXPECT_EQ(f.at(4).events, 2u) << "none sends nothing";
  const auto events = f.available_events();
  // Guards the two index accesses below.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].dump(), first.dump());
  EXPECT_EQ(events[1].dump(), third.dump());

  // The wait counts from the end of a pass: the first pass took the reply's 300 ms delay.
  const auto wait = f.shell->app().clock().real(update::check_interval);
  // The first arrival is noted before the delayed reply, so the gap holds the delay and the full
  // wait: at least 300 ms + 400 ms = 700 ms.
  EXPECT_GE(f.at(1).at - f.at(0).at, wait + 300ms);
  for (std::size_t i = 2; i < 5; ++i) EXPECT_GE(f.at(i).at - f.at(i - 1).at, wait);
}

TEST(UpdateCheckLoop, AFailedPassIsLoggedAndTheNextOneAnnouncesTheUpdate) {
  loop_fixture f;
  f.serve({f.announce("2.2.0")});
  auto backend = std::make_unique<kit::failing_post_backend>();
  // The shell takes ownership of the backend below, so a reference is kept to set up the failure
  // later.
  auto& posts = *backend;
  f.shell =
      std::make_unique<test::update_shell>(f.host, std::move(backend), test::update_shell_options{.clock_speed = fast});
  f.shell->open_wizard();
  listen_for_updates(*f.shell);
  auto& app = f.shell->app();
  // The first pass's event cannot be handed to the main thread.
  posts.fail_runtime_posts(app, 1, "main loop gone");
  // Capture starts before the loop is spawned, or the first pass could log its failure unseen.
  testing::internal::CaptureStderr();
  boost::asio::co_spawn(app.executor(), update::update_check_loop(app), boost::asio::detached);
  const bool announced = kit::wait_for([&] { return !f.available_events().empty(); }, 60s);
  // The capture is ended before the first assertion, so a failing one cannot leave stderr
  // redirected.
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(announced) << log;
  EXPECT_NE(log.find("[tovane] update check round failed: main loop gone\n"), std::string::npos) << log;
  ASSERT_TRUE(f.wait_arrivals(2));
  EXPECT_TRUE(f.at(1).pending.has_value()) << "the update was stored before its event failed";
  EXPECT_EQ(f.at(1).events, 0u) << "the first pass sent nothing";
}

// A snooze silences the event and the pending_update command, but not the check or the store
// behind them.
TEST(UpdateCheckLoop, WhileSnoozedStoresButSendsNothingAndPendingUpdateAnswersNull) {
  loop_fixture f;
  config::AppConfig c;
  // The largest unsigned 64-bit number, later than any real clock time; the spaces around it must
  // not matter.
  c.update_snoozed_until = " 18446744073709551615 ";
  ASSERT_TRUE(config::save_config(c));
  f.serve({f.announce("2.2.0")});
  f.shell = std::make_unique<test::update_shell>(f.host, test::update_shell_options{.clock_speed = fast});
  f.shell->open_wizard();
  listen_for_updates(*f.shell);
  boost::asio::co_spawn(f.shell->app().executor(), update::update_check_loop(f.shell->app()), boost::asio::detached);
  // At the third arrival two passes have ended, so both the first find and a repeated one have
  // stayed silent.
  ASSERT_TRUE(f.wait_arrivals(3));
  EXPECT_TRUE(f.at(2).pending.has_value());
  EXPECT_EQ(f.at(2).events, 0u);
  EXPECT_EQ(f.shell->call_wizard("pending_update").value, nullptr);

  // Once the snooze is over the stored update shows again without a new check.
  c.update_snoozed_until = "1";
  ASSERT_TRUE(config::save_config(c));
  EXPECT_EQ(f.shell->call_wizard("pending_update").value.dump(),
            R"({"notes":null,"status":"update","version":"2.2.0"})");
}

// With updates off no request arrives to count passes by. The test plants a pending update instead
// and takes its disappearance as the sign that a pass ran.
TEST(UpdateCheckLoop, WithUpdatesOffEveryPassClearsAndTheTaskLivesOn) {
  loop_fixture f;
  config::AppConfig c;
  c.check_updates = false;
  ASSERT_TRUE(config::save_config(c));
  f.serve({f.announce("2.2.0")});
  f.shell = std::make_unique<test::update_shell>(f.host, test::update_shell_options{.clock_speed = fast});
  auto& app = f.shell->app();
  const json::value stale{{"notes", nullptr}, {"status", "update"}, {"version", "2.2.0"}};
  update::set_pending_update(app, stale);
  boost::asio::co_spawn(app.executor(), update::update_check_loop(app), boost::asio::detached);
  const auto cleared = [&] { return !app.state<update::UpdateRuntime>().pending().has_value(); };
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_TRUE(kit::wait_for(cleared, 30s));
    // Planted again after each clearing, so the next clearing can only come from a later pass.
    // Three rounds show that the loop goes on.
    update::set_pending_update(app, stale);
  }
  EXPECT_TRUE(f.host.server().requests().empty());
}

}  // namespace
}  // namespace tovane
