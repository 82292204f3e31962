#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "app/test_app.hpp"
#include "common/wait_for.hpp"
#include "engine/engine_runtime.hpp"
#include "headless/failing_post_backend.hpp"
#include "headless/headless_app.hpp"
#include "home/temp_home.hpp"
#include "hub/proxy/team_runtime.hpp"
#include "lib/dispatcher.hpp"
#include "local/local_watcher.hpp"
#include "local/local_window.hpp"
#include "local/pending_count.hpp"
#include "net/loopback_server.hpp"
#include "net/run_sync.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;
using kit::scripted_reply;

const std::string incoming = "/api/network/pair/incoming";
const std::string offers = "/api/network/hub-offers";
const std::string requests = "/api/network/hub-requests";

json::value list_of(std::size_t n) {
  json::value items = json::value::array();
  for (std::size_t i = 0; i < n; ++i) items.push_back({{"id", i}});
  return items;
}

std::uint32_t count_at(kit::test_app& app, const std::string& base) {
  return kit::run_sync(app.executor(), local::count_local_pending(app, base), 60s);
}

TEST(PendingCount, AddsTheThreeListsAndCountsZeroForAnythingElse) {
  struct row {
    std::string name;
    scripted_reply a, b, c;
    std::uint32_t total;
  };
  const auto ok = [](const json::value& v) { return scripted_reply::json(200, v); };
  const std::vector<row> rows = {
      {"1, 0 and 2", ok({{"incoming", list_of(1)}}), ok({{"offers", list_of(0)}}), ok({{"requests", list_of(2)}}), 3},
      {"error status with the member still counts", scripted_reply::json(404, {{"incoming", list_of(2)}}),
       scripted_reply::json(500, {{"offers", list_of(1)}}), ok({{"requests", list_of(0)}}), 3},
      {"top-level array, number and object members", ok(list_of(4)), ok({{"offers", 5}}),
       ok({{"requests", {{"a", 1}}}}), 0},
      {"another source's member", ok({{"offers", list_of(3)}}), ok({{"incoming", list_of(3)}}),
       ok({{"requests", list_of(1)}}), 1},
      {"not JSON", scripted_reply::text(200, "{\"incoming\": [1,"), scripted_reply::text(200, ""),
       ok({{"requests", list_of(2)}}), 2},
      {"closed without reply", scripted_reply{.close_without_reply = true}, ok({{"offers", list_of(2)}}),
       ok({{"requests", list_of(2)}}), 4},
  };
  kit::test_app app;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    kit::loopback_server engine;
    engine.route("GET", incoming, r.a);
    engine.route("GET", offers, r.b);
    engine.route("GET", requests, r.c);
    EXPECT_EQ(count_at(app, engine.base_url()), r.total);
    ASSERT_EQ(engine.requests().size(), 3u);
    EXPECT_EQ(engine.requests()[0].target, incoming);
    EXPECT_EQ(engine.requests()[1].target, offers);
    EXPECT_EQ(engine.requests()[2].target, requests);
    for (const auto& req : engine.requests()) {
      EXPECT_EQ(req.method, "GET");
      EXPECT_EQ(req.body, "");
    }
  }
}

TEST(PendingCount, TrailingSlashesTimeOutsAndUnreachableEngines) {
  // A fast clock, slow enough for a sanitizer build: the 2 s limit of each request lasts 500 ms.
  kit::test_app app(4.0);
  kit::loopback_server engine;
  engine.route("GET", incoming, scripted_reply::json(200, {{"incoming", list_of(1)}}));
  engine.route("GET", offers, scripted_reply{.status = 200, .body = R"({"offers": [1, 2]})", .delay = 3s});
  engine.route("GET", requests, scripted_reply::json(200, {{"requests", list_of(2)}}));
  EXPECT_EQ(count_at(app, engine.base_url() + "///"), 3u);
  for (const auto& req : engine.requests()) EXPECT_EQ(req.target.rfind("/api/network/", 0), 0u) << req.target;

  const auto port = [] {
    kit::loopback_server gone;
    return gone.base_url();
  }();
  EXPECT_EQ(count_at(app, port), 0u);
  EXPECT_EQ(count_at(app, "not a url"), 0u);
}

// The shell's dispatcher and the states the local window reads.
struct local_shell {
  std::shared_ptr<hub::TeamRuntime> team = std::make_shared<hub::TeamRuntime>();
  std::shared_ptr<engine::EngineRuntime> engine = std::make_shared<engine::EngineRuntime>();

  framework::builder builder(double clock_speed = 1.0) const {
    framework::builder b;
    b.manage(engine);
    b.manage(team);
    b.invoke_handler(lib::invoke_handler());
    b.clock(tovane::clock(clock_speed));
    return b;
  }
};

const std::string boot_page = framework::app_url("index.html");

TEST(LocalWindow, IsBuiltAtTheLocalEngineUrlAndBroughtForwardLater) {
  kit::temp_home home;
  kit::write_text(home.app_dir() / "config.json", R"({"engine_url": "http://LOCALHOST:8765"})");
  local_shell shell;
  // The team proxy never becomes the local window's address.
  shell.engine->set_route_override("http://127.0.0.1:50000");
  kit::headless_app h(shell.builder());
  h.open("main");
  EXPECT_EQ(h.call("main", boot_page, "open_local_window").value, nullptr);
  auto local = *h.backend().record("local");
  EXPECT_EQ(local.options.url, "http://localhost:8765/");
  EXPECT_EQ(local.options.title, "Tovane \xC2\xB7 Mijn apparaat");
  EXPECT_EQ(local.options.title.size(), 23u);
  EXPECT_EQ(local.inner, (framework::size{1180, 780}));
  EXPECT_EQ(local.min_inner, (framework::size{900, 560}));
  EXPECT_TRUE(local.options.decorations);
  EXPECT_TRUE(local.options.resizable);
  EXPECT_FALSE(local.options.centered);
  EXPECT_TRUE(local.options.init_scripts.empty());

  // A second call restores and focuses the same window.
  h.on_main([&] {
    (void)h.app().get_window("local")->minimize();
    return 0;
  });
  shell.engine->set_url("http://127.0.0.1:1");
  EXPECT_EQ(h.call("main", boot_page, "open_local_window").value, nullptr);
  local = *h.backend().record("local");
  EXPECT_FALSE(local.minimized);
  EXPECT_EQ(local.navigations, std::vector<std::string>{"http://localhost:8765/"});
  const std::vector<std::string> tail(local.actions.end() - 3, local.actions.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"show", "unminimize", "focus"}));
}

TEST(LocalWindow, BadEngineUrlsAndRefusedFocusAreAnswered) {
  kit::temp_home home;
  struct row {
    std::string engine_url, answer;
  };
  const std::vector<row> rows = {
      {"127.0.0.1:8765", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"file:///tmp/x.html", "unsupported URL scheme"},
      {"http://:1/", "empty host"},
  };
  local_shell shell;
  kit::headless_app h(shell.builder());
  h.open("main");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.engine_url);
    kit::write_text(home.app_dir() / "config.json", json::value({{"engine_url", r.engine_url}}).dump());
    EXPECT_EQ(h.call("main", boot_page, "open_local_window").value, r.answer);
    EXPECT_FALSE(h.backend().record("local").has_value());
  }

  framework::headless::options o;
  o.failing_actions = {{"focus", "focus refused by the window manager"}, {"show", "cannot show"}};
  kit::write_text(home.app_dir() / "config.json", R"({"engine_url": "http://127.0.0.1:8765"})");
  kit::headless_app refusing(shell.builder(), o);
  refusing.open("main");
  EXPECT_EQ(refusing.call("main", boot_page, "open_local_window").value, nullptr);
  EXPECT_EQ(refusing.call("main", boot_page, "open_local_window").value, "focus refused by the window manager");
}

TEST(LocalPendingCount, CountsTheLocalEngineInEveryMode) {
  kit::temp_home home;
  kit::loopback_server engine;
  engine.route("GET", incoming, scripted_reply::json(200, {{"incoming", list_of(2)}}));
  engine.route("GET", requests, scripted_reply::json(200, {{"requests", list_of(1)}}));
  kit::loopback_server proxy;
  kit::write_text(home.app_dir() / "config.json", json::value({{"engine_url", engine.base_url() + "/"}}).dump());
  local_shell shell;
  kit::headless_app h(shell.builder());
  h.open("main");
  EXPECT_EQ(h.call("main", boot_page, "local_pending_count").value, 3);
  shell.engine->set_route_override(proxy.base_url());
  EXPECT_EQ(h.call("main", boot_page, "local_pending_count").value, 3);
  EXPECT_TRUE(proxy.requests().empty());
  kit::write_text(home.app_dir() / "config.json", R"({"engine_url": "nowhere"})");
  EXPECT_EQ(h.call("main", boot_page, "local_pending_count").value, 0);
}

// The watcher on a clock 4 times faster than real time: a cycle every second, 500 ms per request.
TEST(LocalWatcher, OpensTheLocalWindowWhenTheCountRisesWhileATeamServerIsActive) {
  kit::temp_home home;
  kit::loopback_server engine;
  std::atomic<std::size_t> pending{2};
  engine.route("GET", incoming, [&](const kit::logged_request&) {
    return scripted_reply::json(200, {{"incoming", list_of(pending)}});
  });
  kit::write_text(home.app_dir() / "config.json", json::value({{"engine_url", engine.base_url()}}).dump());
  local_shell shell;
  kit::headless_app h(shell.builder(4.0));
  h.open("main");
  h.on_main([&] {
    boost::asio::co_spawn(h.app().executor(), local::watch_local_window(h.app()), boost::asio::detached);
    return 0;
  });
  const auto cycles_seen = [&] { return engine.requests_to(incoming).size(); };
  const auto local_open = [&] {
    const auto r = h.backend().record("local");
    return r && r->open;
  };

  // Without a team server nothing is asked and nothing opens (three cycles pass).
  std::this_thread::sleep_for(h.app().clock().real(12s) + 200ms);
  EXPECT_TRUE(engine.requests().empty());
  EXPECT_FALSE(h.backend().record("local").has_value());

  // A team server becomes active: the two waiting items open the window once.
  shell.engine->set_route_override("http://127.0.0.1:1");
  ASSERT_TRUE(kit::wait_for(local_open, 20s));
  EXPECT_EQ(h.backend().record("local")->options.url, engine.base_url() + "/");

  // The user closes it; while the count stays at 2 it stays closed.
  h.backend().user_close("local");
  ASSERT_TRUE(kit::wait_for([&] { return !local_open(); }, 10s));
  const auto seen = cycles_seen();
  ASSERT_TRUE(kit::wait_for([&] { return cycles_seen() >= seen + 3; }, 20s));
  EXPECT_FALSE(local_open());

  // A rise to 3 creates it again.
  pending = 3;
  ASSERT_TRUE(kit::wait_for(local_open, 20s));

  // A fall to 1 and a rise to 2 bring the open window forward.
  pending = 1;
  const auto after_fall = cycles_seen();
  ASSERT_TRUE(kit::wait_for([&] { return cycles_seen() >= after_fall + 2; }, 20s));
  const auto focuses = [&] {
    const auto actions = h.backend().record("local")->actions;
    return std::count(actions.begin(), actions.end(), "focus");
  };
  const auto focused_before = focuses();
  pending = 2;
  EXPECT_TRUE(kit::wait_for([&] { return focuses() > focused_before; }, 20s));

  // The team server goes: the count is forgotten, and the same two items open the window again later.
  shell.engine->set_route_override(std::nullopt);
  h.backend().user_close("local");
  ASSERT_TRUE(kit::wait_for([&] { return !local_open(); }, 10s));
  std::this_thread::sleep_for(h.app().clock().real(8s) + 200ms);
  const auto idle = engine.requests().size();
  shell.engine->set_route_override("http://127.0.0.1:1");
  EXPECT_TRUE(kit::wait_for(local_open, 20s));
  EXPECT_GT(engine.requests().size(), idle);
}

TEST(LocalWatcher, AFailedRoundIsLoggedKeepsTheCountAndTheNextRoundOpensTheWindow) {
  kit::temp_home home;
  kit::loopback_server engine;
  engine.route("GET", incoming, scripted_reply::json(200, {{"incoming", list_of(2)}}));
  kit::write_text(home.app_dir() / "config.json", json::value({{"engine_url", engine.base_url()}}).dump());
  local_shell shell;
  shell.engine->set_route_override("http://127.0.0.1:1");
  auto backend = std::make_unique<kit::failing_post_backend>();
  auto& posts = *backend;
  kit::headless_app h(std::move(backend), shell.builder(4.0));
  h.open("main");
  // The first round sees the rise but cannot hand the window's opening to the main thread.
  posts.fail_runtime_posts(h.app(), 1, "main loop gone");
  testing::internal::CaptureStderr();
  boost::asio::co_spawn(h.app().executor(), local::watch_local_window(h.app()), boost::asio::detached);
  const bool opened = kit::wait_for(
      [&] {
        const auto r = h.backend().record("local");
        return r && r->open;
      },
      20s);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened) << log;
  EXPECT_GE(engine.requests_to(incoming).size(), 2u) << "the window opens on a later round";
  EXPECT_NE(log.find("[tovane] local window watcher round failed: main loop gone\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace tovane
