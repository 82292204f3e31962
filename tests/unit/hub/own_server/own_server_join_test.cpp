/*
 * Checks the origin comparison and the task that joins the app to the server on its own machine:
 * the readiness wait, the join attempts, the name check, the data copy and the window reloads
 * between them. The fixture ties a headless app, a fake HTTPS server and a temp home together; a
 * test stores a configuration, may publish a proxy address and open "main", and then runs the task
 * to its end with run_sync. The join, name and copy steps are doubles that write to a shared
 * step_log, while the readiness requests really go to the fake server. Outcomes are read from
 * captured standard error, the log of calls, the server's requests and the window's navigations,
 * so capture has to start before the task does.
 */
#include "hub/own_server/own_server_join.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/wait_for.hpp"
#include "config/config_file.hpp"
#include "engine/engine_runtime.hpp"
#include "headless/headless_app.hpp"
#include "home/temp_home.hpp"
#include "hub/proxy/team_runtime.hpp"
#include "lib/navigation.hpp"
#include "net/fake_team_server.hpp"
#include "net/loopback_server.hpp"
#include "net/run_sync.hpp"

namespace tovane::hub {
namespace {

using namespace std::chrono_literals;
using kit::scripted_reply;
using steady = std::chrono::steady_clock;

// Nominal seconds pass as 50 ms; the 4 s request time-out becomes 200 ms, so a reply that comes
// too late on a loaded machine only adds a readiness try, which the counts below allow for.
constexpr double speed = 20;
const std::string boot_page = framework::app_url("index.html");

// The reload action handed to the code under test. It takes no address: navigate_to_engine picks
// the target, which is why the tests expect the proxy once set_proxy has set the route override.
void reload_engine_page(framework::application& app) { (void)lib::navigate_to_engine(app); }

// Lines of the join task in captured standard error, in order.
std::vector<std::string> task_lines(const std::string& captured) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Only text closed by a newline counts as a line, so an unfinished tail is dropped: "a\nb"
  // yields at most "a".
  for (auto end = captured.find('\n'); end != std::string::npos; start = end + 1, end = captured.find('\n', start)) {
    const auto line = captured.substr(start, end - start);
    // Standard error may carry lines of other parts of the app. These three fragments select the
    // task's own, so a new message without one of them would go unnoticed by the tests that
    // compare lines.
    if (line.find("team:") != std::string::npos || line.find("server restarted") != std::string::npos ||
        line.find("round failed") != std::string::npos)
      out.push_back(line);
  }
  return out;
}

// The port is always written out, so two addresses with the same origin give the same text. A
// scheme without a known port gets 0, an empty host is accepted for about: but not for http:, and
// text that is no URL gives no origin.
TEST(OriginText, IsSchemeHostAndPortWithTheDefaultPortFilledIn) {
  struct row {
    const char* url;
    std::optional<std::string> origin;
  };
  const std::vector<row> rows = {
      {"http://localhost:41000/pad?q=1#f", "http://localhost:41000"},
      {"http://127.0.0.1/x", "http://127.0.0.1:80"},
      {"https://127.0.0.1/", "https://127.0.0.1:443"},
      {"https://127.0.0.1:443/", "https://127.0.0.1:443"},
      {"ws://h/", "ws://h:80"},
      {"wss://h/", "wss://h:443"},
      {"ftp://h/", "ftp://h:21"},
      {"HTTP://LocalHost:8080", "http://localhost:8080"},
      {"tovane-app://localhost/index.html", "tovane-app://localhost:0"},
      {"about:blank", "about://:0"},
      {"", std::nullopt},
      {"http://", std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.url);
    EXPECT_EQ(origin_text(r.url), r.origin);
  }
}

TEST(ShowsBase, ComparesTheWindowsOriginWithTheBaseAfterLoopbackNamesAreMadeOne) {
  struct row {
    const char* window;
    const char* base;
    bool shows;
  };
  const std::vector<row> rows = {
      {"http://localhost:41000/pad?q=1#f", "http://127.0.0.1:41000/", true},
      {"http://127.0.0.1:41000/", "http://localhost:41000", true},
      {"http://127.0.0.1/x", "http://127.0.0.1:80", true},
      {"http://127.0.0.1/x", "http://127.0.0.1", false},
      {"http://127.0.0.1:41000/", "http://127.0.0.1:41000///", true},
      {"http://127.0.0.1:41000/", "http://127.0.0.1:41001", false},
      {"https://127.0.0.1:41000/", "http://127.0.0.1:41000", false},
      {"tovane-app://localhost/index.html", "http://127.0.0.1:41000", false},
      {"", "http://127.0.0.1:41000", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.window) + " against " + r.base);
    EXPECT_EQ(shows_base(r.window, r.base), r.shows);
  }
}

// A headless application with a fast clock and the team runtime's state, in a temp home.
class OwnServerJoin : public ::testing::Test {
 protected:
  // The builder receives shared pointers, so the fixture's team and engine are the very objects
  // the app works with, and a change made through set_proxy is seen by the task.
  static framework::builder fast_builder(std::shared_ptr<TeamRuntime> team,
                                         std::shared_ptr<engine::EngineRuntime> engine) {
    framework::builder b;
    b.clock(tovane::clock(speed));
    b.manage(std::move(team));
    b.manage(std::move(engine));
    return b;
  }

  // The proxy's address as a running team runtime publishes it: in TeamRuntime and as the engine's route.
  void set_proxy(const std::optional<std::string>& url) {
    // Only the address is published; the other two parts of the run stay null, and no proxy is
    // started here. The reload tests need just the address to compare and to navigate to.
    team->exchange_run({url, nullptr, nullptr});
    engine->set_route_override(url);
  }

  // Replaces the whole saved configuration. Without own_url the server list is empty, which makes
  // the readiness wait end at once; without own_fp the entry carries the fake server's real pin,
  // so its handshakes succeed.
  void store(std::optional<std::string> own_url, std::optional<std::string> own_fp = std::nullopt) {
    config::AppConfig cfg;
    cfg.engine_url = local_engine;
    if (own_url)
      cfg.servers.push_back(
          {"own", "Deze machine", *own_url, own_fp.value_or(server.pin()), true, std::nullopt, "operator"});
    ASSERT_TRUE(config::save_config(cfg));
  }
  // Needs an open "main", since the window is used without a check. The navigation is itself
  // recorded, so take navigation_count after this call and not before it.
  void show(const std::string& url) {
    ASSERT_TRUE(shell.on_main([&] { return shell.app().get_window("main")->navigate(url); }));
  }
  // Every navigation of "main" after the ones already seen; waits for the main thread's queue first.
  std::vector<std::string> navigations_since(std::size_t seen) {
    shell.on_main([] { return 0; });
    const auto record = shell.backend().record("main");
    // No record means that "main" was never opened, which counts as no navigations.
    if (!record) return {};
    // The start is capped at the length of the list, so a seen larger than the record gives an
    // empty result instead of an iterator past the end.
    return std::vector<std::string>(
        record->navigations.begin() + static_cast<long>(std::min(seen, record->navigations.size())),
        record->navigations.end());
  }
  // Serves as the mark to pass to navigations_since later.
  std::size_t navigation_count() { return navigations_since(0).size(); }

  const std::string proxy = "http://127.0.0.1:41000/";
  const std::string local_engine = "http://127.0.0.1:8765/";
  // The order of the members matters: home comes first so the temp home is in place before the app
  // is built, and shell comes last because its builder takes team and engine. Destruction runs the
  // other way, so the app goes before the objects it uses.
  kit::temp_home home;
  kit::fake_team_server server;
  std::shared_ptr<TeamRuntime> team = std::make_shared<TeamRuntime>();
  std::shared_ptr<engine::EngineRuntime> engine = std::make_shared<engine::EngineRuntime>();
  tovane::kit::headless_app shell{fast_builder(team, engine)};
};

TEST_F(OwnServerJoin, TheReloadAfterARestartFollowsOnlyAWindowOnTheTeamProxy) {
  store(server.url());
  shell.open("main", boot_page);
  struct row {
    const char* name;
    std::optional<std::string> proxy_url;
    std::string shown;
    std::optional<std::string> lands;  // where "main" is reloaded to; none: no reload
  };
  // clang-format off
  const std::vector<row> rows = {
      {"localhost page with path and query, proxy with a trailing slash", proxy, "http://localhost:41000/chat/1?x=2#top",
       proxy},
      {"the same address", "http://127.0.0.1:41000", "http://127.0.0.1:41000/", proxy},
      {"default port written in the proxy address", "http://127.0.0.1:80/", "http://127.0.0.1/pad", "http://127.0.0.1/"},
      {"boot page", proxy, boot_page, std::nullopt},
      {"local engine", proxy, local_engine, std::nullopt},
      {"another port", proxy, "http://127.0.0.1:41001/", std::nullopt},
      {"no team proxy", std::nullopt, "http://127.0.0.1:41000/", std::nullopt},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    set_proxy(r.proxy_url);
    show(r.shown);
    const auto seen = navigation_count();
    testing::internal::CaptureStderr();
    kit::run_sync(shell.app().executor(), reload_main_after_restart(shell.app(), reload_engine_page));
    // Read before the capture ends: this call waits for the main thread's queue, so a line printed
    // by work queued there is still captured.
    const auto after = navigations_since(seen);
    const auto lines = task_lines(testing::internal::GetCapturedStderr());
    if (r.lands) {
      EXPECT_EQ(lines, std::vector<std::string>{"[tovane] server restarted: reloading the app from it"});
      EXPECT_EQ(after, std::vector<std::string>{*r.lands});
    } else {
      EXPECT_TRUE(lines.empty());
      EXPECT_TRUE(after.empty());
    }
  }
}

// The configuration and the proxy would allow a reload, so the missing window is the only reason
// for the silence. The last check shows that neither function opens a window of its own.
TEST_F(OwnServerJoin, NoMainWindowEndsBothReloadsQuietly) {
  store(server.url());
  set_proxy(proxy);
  testing::internal::CaptureStderr();
  kit::run_sync(shell.app().executor(), reload_main_after_restart(shell.app(), reload_engine_page));
  kit::run_sync(shell.app().executor(), reload_main_after_join(shell.app(), reload_engine_page));
  EXPECT_TRUE(task_lines(testing::internal::GetCapturedStderr()).empty());
  EXPECT_FALSE(shell.backend().record("main"));
}

// The mirror image of the restart case: here the local engine's origin is the one that counts, and
// a window already on the proxy stays where it is. A user in the boot page or the setup wizard is
// not pulled out of it.
TEST_F(OwnServerJoin, TheReloadAfterAJoinFollowsOnlyAWindowOnTheLocalEngine) {
  store(server.url());
  set_proxy(proxy);
  shell.open("main", boot_page);
  struct row {
    const char* name;
    std::string shown;
    bool reloads;
  };
  const std::vector<row> rows = {
      {"local engine on localhost with a path and a fragment", "http://localhost:8765/chat#x", true},
      {"local engine", "http://127.0.0.1:8765/", true},
      {"boot page", boot_page, false},
      {"setup wizard", framework::app_url("setup/index.html"), false},
      {"team proxy", proxy, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    show(r.shown);
    const auto seen = navigation_count();
    kit::run_sync(shell.app().executor(), reload_main_after_join(shell.app(), reload_engine_page));
    const auto after = navigations_since(seen);
    if (r.reloads)
      EXPECT_EQ(after, std::vector<std::string>{proxy}) << "the window moves to the team proxy";
    else
      EXPECT_TRUE(after.empty());
  }
}

// Test doubles of the three later steps that record their calls.
struct step_log {
  // Guards the calls, answers and counters, because the steps run on the app's executor while the
  // test reads from its own thread.
  std::mutex mutex;
  std::vector<std::pair<std::string, steady::time_point>> calls;
  // Must hold at least one answer before the step is called, as the index is capped at size() - 1,
  // which wraps round on an empty list. The same goes for repairs.
  std::vector<own_join_result> joins;  // answered in order, the last repeats
  std::vector<bool> repairs;           // the same
  std::size_t join_calls = 0, repair_calls = 0;
  std::size_t join_throws = 0, repair_throws = 0;  // the first calls that throw instead

  void note(std::string what) {
    std::lock_guard lock(mutex);
    calls.emplace_back(std::move(what), steady::now());
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.first);
    return out;
  }
  // The real time between the n-th and the (n+1)-th call.
  steady::duration gap(std::size_t n) {
    // Measures real time, so compare it with clock().real(...). With fewer than n + 2 calls, at()
    // throws and the test fails instead of reading past the end.
    std::lock_guard lock(mutex);
    return calls.at(n + 1).second - calls.at(n).second;
  }
};

// Each step holds its own shared pointer to the log. The steps are coroutines, so a call is noted
// when its awaitable is awaited, and a throw comes out at that co_await. The captured pointer
// lives in the lambda and not in the coroutine's frame, so the lambda has to outlive the awaitable
// it returned.
own_server_steps doubles(std::shared_ptr<step_log> log) {
  own_server_steps steps;
  steps.join_attempt = [log](framework::app&) -> boost::asio::awaitable<own_join_result> {
    // Has to come before the lock below: note takes the same mutex, which is not recursive.
    log->note("join");
    std::lock_guard lock(log->mutex);
    // The counter goes up inside the message, so the first two throws read "join 0" and "join 1".
    if (log->join_calls < log->join_throws) throw std::runtime_error("join " + std::to_string(log->join_calls++));
    // Calls that threw use up no answer. With join_throws 2 the third call has index 2 - 2 = 0;
    // with three answers and no throws a fourth call gets min(3, 2) = 2, the last one again.
    const auto i = std::min(log->join_calls++ - log->join_throws, log->joins.size() - 1);
    co_return log->joins[i];
  };
  steps.repair_name = [log](framework::app&) -> boost::asio::awaitable<bool> {
    log->note("repair");
    std::lock_guard lock(log->mutex);
    if (log->repair_calls < log->repair_throws)
      throw std::runtime_error("check " + std::to_string(log->repair_calls++));
    const auto i = std::min(log->repair_calls++ - log->repair_throws, log->repairs.size() - 1);
    co_return log->repairs[i];
  };
  steps.copy_data = [log](framework::app&) -> boost::asio::awaitable<void> {
    log->note("copy");
    co_return;
  };
  return steps;
}

std::vector<std::string> repeated(std::vector<std::string> head, const std::string& item, std::size_t n) {
  head.insert(head.end(), n, item);
  return head;
}

// Joins two expected lists, so that a long run of repeated calls can be followed by a single
// different one.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

own_join_result failed_with(std::string text) { return {own_join_outcome::failed, std::move(text)}; }

TEST_F(OwnServerJoin, TheReadinessCheckGetsTheStoredAddressAsItStandsWithTheHostFieldAlone) {
  const std::string host = "Host: " + server.url().substr(8) + "\n";
  // A stored address that ends in a slash leads to the target "//api/health", since nothing trims
  // it before the path is added. The server needs a route for that spelling to answer 204 and end
  // the wait.
  server.server().route("GET", "//api/health", scripted_reply::text(204, ""));
  struct row {
    std::string url, target;
  };
  const std::vector<row> rows = {{server.url(), "/api/health"}, {server.url() + "/", "//api/health"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.url);
    // Without this the second row would also be checked against the first row's requests and fail
    // on their target.
    server.server().clear_log();
    store(r.url);
    kit::run_sync(shell.app().executor(), wait_for_own_server(shell.app()));
    const auto log = server.server().requests();
    // The loop below would pass on an empty log, so at least one request is required first.
    ASSERT_FALSE(log.empty());
    for (const auto& sent : log) EXPECT_EQ(sent.head(), "GET " + r.target + "\n" + host);
  }
}

// Walks the full path once: two readiness refusals, two failed joins before the good one, two
// unsettled name checks before the settled one, then a single copy. A failed join prints its text,
// while the name checks print nothing.
TEST_F(OwnServerJoin, TheStepsRunInOrderWithTheirPausesAndLines) {
  store(server.url());
  set_proxy(proxy);
  shell.open("main", local_engine);
  auto log = std::make_shared<step_log>();
  log->joins = {
      failed_with("De server weigerde de code (403 Forbidden)."), failed_with("geen"), {own_join_outcome::joined, ""}};
  log->repairs = {false, false, true};
  server.server().route_sequence(
      "GET", "/api/health",
      {scripted_reply::text(503, ""), scripted_reply::text(404, ""), scripted_reply::text(204, "")});

  testing::internal::CaptureStderr();
  kit::run_sync(shell.app().executor(), join_own_server(shell.app(), false, reload_engine_page, doubles(log)));
  const auto lines = task_lines(testing::internal::GetCapturedStderr());

  EXPECT_GE(server.server().requests_to("/api/health").size(), 3u) << "503 and 404 are not ready";
  EXPECT_LE(server.server().requests_to("/api/health").size(), 4u) << "204 ends the wait";
  // The readiness request is sent before any membership exists, and it carries neither a key nor
  // the client field.
  for (const auto& r : server.server().requests_to("/api/health")) {
    EXPECT_EQ(r.header_count("authorization"), 0u);
    EXPECT_EQ(r.header_count("x-tovane-client"), 0u);
  }
  EXPECT_EQ(log->names(), (std::vector<std::string>{"join", "join", "join", "repair", "repair", "repair", "copy"}));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[tovane] team: joining the server on this machine: De server weigerde de code (403 Forbidden).",
                       "[tovane] team: joining the server on this machine: geen",
                       "[tovane] team: this app is now a member of the server on this machine"}));
  // The pauses pass through the clock: 5 s after a failed join, 10 s after an unsettled check.
  EXPECT_GE(log->gap(0), shell.app().clock().real(5s));
  EXPECT_GE(log->gap(1), shell.app().clock().real(5s));
  // Calls 0 to 2 are joins and 3 to 5 are name checks, so gaps 3 and 4 lie between checks. At
  // speed 20 their 10 s are 500 ms of real time. Gap 2, from the last join to the first check, is
  // left open.
  EXPECT_GE(log->gap(3), shell.app().clock().real(10s));
  EXPECT_GE(log->gap(4), shell.app().clock().real(10s));
  EXPECT_EQ(navigations_since(1), std::vector<std::string>{proxy}) << "the join moves a window on the local engine";
}

// Nothing ever succeeds here: the server stays at 503 and the single answers "no" and false
// repeat. Each loop must give up after its own limit, and its failure must not keep the later
// steps from running.
TEST_F(OwnServerJoin, BoundedLoopsEndAndTheCopyStillRuns) {
  store(server.url());
  server.server().route("GET", "/api/health", scripted_reply::text(503, "busy"));
  auto log = std::make_shared<step_log>();
  log->joins = {failed_with("no")};
  log->repairs = {false};

  testing::internal::CaptureStderr();
  const auto started = steady::now();
  kit::run_sync(shell.app().executor(), join_own_server(shell.app(), false, reload_engine_page, doubles(log)));
  const auto took = steady::now() - started;
  const auto lines = task_lines(testing::internal::GetCapturedStderr());

  EXPECT_EQ(server.server().requests_to("/api/health").size(), 45u);
  EXPECT_EQ(log->names(), repeated(repeated({}, "join", 24), "repair", 4) + std::vector<std::string>{"copy"});
  EXPECT_EQ(lines, repeated({}, "[tovane] team: joining the server on this machine: no", 24))
      << "the wait writes no line";
  // 45 readiness pauses of 2 s, 24 join pauses of 5 s and 4 repair pauses of 10 s.
  EXPECT_GE(took, shell.app().clock().real(45 * 2s + 24 * 5s + 4 * 10s));
}

// An exception counts as a failed round: it is logged with its text, followed by the usual pause
// of that loop and tried again. No own server is stored, so no readiness pauses mix with the
// measured ones.
TEST_F(OwnServerJoin, AThrowingAttemptOrCheckIsLoggedPausedAndTriedAgainBeforeTheCopy) {
  store(std::nullopt);
  struct row {
    const char* name;
    std::size_t join_throws, repair_throws;
    std::vector<std::string> calls;
    std::vector<std::string> lines;
    // An index into calls. For the name checks it is 1, because call 0 is the join that succeeds,
    // so gaps 1 and 2 are the ones that follow a throw.
    std::size_t first_failed;  // the first of the two calls that threw, each followed by its pause
    std::chrono::seconds pause;
  };
  const std::vector<row> rows = {
      {"join attempts",
       2,
       0,
       {"join", "join", "join", "repair", "copy"},
       {"[tovane] own server join round failed: join 0", "[tovane] own server join round failed: join 1",
        "[tovane] team: this app is now a member of the server on this machine"},
       0,
       5s},
      {"name checks",
       0,
       2,
       {"join", "repair", "repair", "repair", "copy"},
       {"[tovane] team: this app is now a member of the server on this machine",
        "[tovane] own server name repair round failed: check 0",
        "[tovane] own server name repair round failed: check 1"},
       1,
       10s},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh log for each row, as the counters and the recorded calls would otherwise carry over.
    auto log = std::make_shared<step_log>();
    log->joins = {{own_join_outcome::joined, ""}};
    log->repairs = {true};
    log->join_throws = r.join_throws;
    log->repair_throws = r.repair_throws;
    testing::internal::CaptureStderr();
    kit::run_sync(shell.app().executor(), join_own_server(shell.app(), false, reload_engine_page, doubles(log)));
    EXPECT_EQ(task_lines(testing::internal::GetCapturedStderr()), r.lines);
    EXPECT_EQ(log->names(), r.calls);
    EXPECT_GE(log->gap(r.first_failed), shell.app().clock().real(r.pause));
    EXPECT_GE(log->gap(r.first_failed + 1), shell.app().clock().real(r.pause));
  }
}

// Unlike joined, this outcome prints no membership line, yet the name check and the copy still
// follow.
TEST_F(OwnServerJoin, NothingToDoEndsTheJoinLoopAtOnceWithoutALine) {
  store(std::nullopt);
  auto log = std::make_shared<step_log>();
  log->joins = {{own_join_outcome::nothing_to_do, ""}};
  log->repairs = {true};
  testing::internal::CaptureStderr();
  kit::run_sync(shell.app().executor(), join_own_server(shell.app(), false, reload_engine_page, doubles(log)));
  EXPECT_TRUE(task_lines(testing::internal::GetCapturedStderr()).empty());
  EXPECT_EQ(log->names(), (std::vector<std::string>{"join", "repair", "copy"}));
  EXPECT_EQ(server.server().connections(), 0u) << "no own entry: the wait ends at once";
}

TEST_F(OwnServerJoin, AfterARestartThePauseComesFirstAndAWindowOnTheProxyIsReloaded) {
  store(server.url() + "/");
  set_proxy(proxy);
  shell.open("main", "http://localhost:41000/gesprekken?id=3");
  server.server().fallback([](const kit::logged_request&) { return scripted_reply::text(200, "ok"); });
  auto log = std::make_shared<step_log>();
  // With nothing to join, the single navigation expected below can only come from the restart.
  log->joins = {{own_join_outcome::nothing_to_do, ""}};
  log->repairs = {true};

  testing::internal::CaptureStderr();
  const auto started = steady::now();
  kit::run_sync(shell.app().executor(), join_own_server(shell.app(), true, reload_engine_page, doubles(log)));
  const auto lines = task_lines(testing::internal::GetCapturedStderr());

  const auto requests = server.server().requests();
  ASSERT_GE(requests.size(), 1u);
  EXPECT_LE(requests.size(), 2u) << "the first 200 ends the wait";
  for (const auto& r : requests) EXPECT_EQ(r.target, "//api/health") << "the stored address is used as it stands";
  EXPECT_EQ(lines, std::vector<std::string>{"[tovane] server restarted: reloading the app from it"});
  EXPECT_EQ(navigations_since(1), std::vector<std::string>{proxy});
  EXPECT_EQ(log->names(), (std::vector<std::string>{"join", "repair", "copy"}));
  {
    // The calls are read directly here and not through names() or gap(), so the test has to take
    // the lock itself.
    std::lock_guard lock(log->mutex);
    // The clock was started before the task, so the time to the first join contains the 8 s pause
    // after a restart, 400 ms at speed 20, as well as the readiness wait.
    EXPECT_GE(log->calls.front().second - started, shell.app().clock().real(8s));
  }
}

TEST_F(OwnServerJoin, AnInvalidPinOrAnotherCertificateEndsOrExhaustsTheWait) {
  auto log = std::make_shared<step_log>();
  log->joins = {{own_join_outcome::nothing_to_do, ""}};
  log->repairs = {true};
  // A pin that cannot be parsed ends the wait before a connection is made, where a well-formed but
  // wrong one is tried until the limit.
  store(server.url(), "not a pin");
  kit::run_sync(shell.app().executor(), join_own_server(shell.app(), false, reload_engine_page, doubles(log)));
  EXPECT_EQ(server.server().connections(), 0u);

  // Only this server's pin is used: the stored address still leads to the first server, whose
  // certificate then does not match, so no request gets through.
  kit::fake_team_server other;
  store(server.url(), other.pin());
  kit::run_sync(shell.app().executor(), join_own_server(shell.app(), false, reload_engine_page, doubles(log)));
  EXPECT_EQ(server.server().requests_to("/api/health").size(), 0u);
  // The server may count the last broken handshake a little after the client has given up, so the
  // test waits for 45 first and only then checks that there are no more.
  EXPECT_TRUE(kit::wait_for([&] { return server.server().failed_handshakes() >= 45; }, 10s))
      << "every try fails the pin";
  EXPECT_EQ(server.server().failed_handshakes(), 45u);
  // One log serves both runs, hence the sequence twice: neither an unusable pin nor an exhausted
  // wait stops the later steps.
  EXPECT_EQ(log->names(), (std::vector<std::string>{"join", "repair", "copy", "join", "repair", "copy"}));
}

}  // namespace
}  // namespace tovane::hub
