/*
 * These tests drive the team proxy through real loopback sockets: a page client sends raw HTTP to
 * the proxy, which forwards it to a fake team server in the same process. The fixture joins a home
 * to that server, and start() then publishes a run and yields the port the page client connects
 * to. Tests read both ends, the answer the page gets and the log the server keeps, so a request
 * that must not be forwarded shows up as an empty log. New join or config values take effect at
 * the next start, which also replaces the run before it. Stop ends the listener and leaves open
 * connections alone, while close ends those as well.
 */
#include "hub/proxy/team_runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

#include "app/test_app.hpp"
#include "common/wait_for.hpp"
#include "config/config_file.hpp"
#include "engine/engine_runtime.hpp"
#include "engine/engine_urls.hpp"
#include "home/temp_home.hpp"
#include "joined_home/joined_home.hpp"
#include "net/fake_team_server.hpp"
#include "net/page_client.hpp"

namespace tovane::hub {
namespace {

using namespace std::chrono_literals;
using kit::get_request;
using kit::page_client;
using kit::page_reply;
using kit::scripted_reply;

// This process's open TCP sockets on 127.0.0.1 whose local or remote port is the given one: the
// descriptors under /proc/self/fd matched to the kernel's IPv4 socket table.
std::size_t open_sockets(unsigned short port, bool local) {
  // A descriptor link reads like socket:[12345]. The prefix is 8 characters and the closing
  // bracket one more, so substr(8, 14 - 9) leaves the inode 12345. Inodes are kept as text because
  // the table's column is compared as text too.
  std::set<std::string> inodes;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // The error code form matters: a descriptor can close between the listing and this read, the
    // directory iterator's own included, and such an entry is skipped instead of throwing.
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (!ec && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::ifstream table("/proc/net/tcp");
  std::string line;
  // The first line of the table holds the column titles, which would not parse as an address.
  std::getline(table, line);
  std::size_t count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local_address, remote_address, skip, inode;
    fields >> slot >> local_address >> remote_address;
    // Six columns lie between the remote address and the inode: state, queues, timer, retransmits,
    // uid and timeout.
    for (int i = 0; i < 6; ++i) fields >> skip;
    fields >> inode;
    const std::string& address = local ? local_address : remote_address;
    // Addresses look like 0100007F:1F90, with the port in hexadecimal after the colon, here 8080.
    // Only the port is compared. The inode test drops sockets of other processes, and also
    // connections in TIME_WAIT, which the kernel lists with inode 0 because no descriptor owns
    // them any more.
    if (std::stoul(address.substr(address.find(':') + 1), nullptr, 16) == port && inodes.count(inode)) ++count;
  }
  return count;
}

// Holds every thread of an async runtime until released, so that nothing handed to it runs.
class runtime_hold {
 public:
  // Posts one blocking task per thread and returns only when all of them are running, so from then
  // on no thread is free. The count must equal the number of threads of the runtime: with a larger
  // one this constructor waits forever, with a smaller one some thread keeps running tasks.
  runtime_hold(const boost::asio::any_io_executor& runtime, int threads) {
    for (int i = 0; i < threads; ++i) {
      boost::asio::post(runtime, [this] {
        std::unique_lock lock(mutex_);
        ++held_;
        // The constructor and the held tasks wait on the same condition variable, so every
        // notification goes to all waiters; waking just one could pick a held task and leave the
        // constructor asleep.
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
      });
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_ == threads; });
  }
  ~runtime_hold() { release(); }
  runtime_hold(const runtime_hold&) = delete;
  runtime_hold& operator=(const runtime_hold&) = delete;

  // May be called more than once and from any thread; the destructor calls it again after an
  // explicit release. The flag stays set, so a task that reaches its wait later passes straight
  // through.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  bool released_ = false;
};

// Fixture for a home joined to one fake team server under the id srv-1. Each test starts the proxy
// itself, so it can first change the config, the server's routes or the joined entry.
class team_proxy : public ::testing::Test {
 protected:
  void SetUp() override { join(server_.url(), server_.pin(), "sleutel-1", "dev-1"); }

  // Can be called again within a test to change the address, pin, key, device or name; the tests
  // that do so call start() afterwards to get a run with the new values. A failed assertion here
  // leaves only this helper, not the test that called it.
  void join(const std::string& url, const std::string& fp, std::optional<std::string> key,
            std::optional<std::string> device_id, std::string name = "Kantoor") {
    ASSERT_TRUE(kit::join_home({.url = url,
                                .cert_fp = fp,
                                .id = "srv-1",
                                .name = std::move(name),
                                .device_id = std::move(device_id),
                                .role = "",
                                .key = std::move(key)}));
  }

  unsigned short start() {
    start_team_runtime(app_);
    const auto url = team_.proxy_url();
    if (!url) return 0;
    return static_cast<unsigned short>(std::stoi(url->substr(url->rfind(':') + 1)));
  }

  // Uses a fresh connection for each call, which ends with the call. Tests about keep-alive,
  // pipelining or a page leaving need a page_client of their own.
  page_reply ask(unsigned short port, const std::string& bytes, bool head_request = false) {
    page_client page(port);
    page.send(bytes);
    return page.read(head_request);
  }

  // Members are built in this order and destroyed in reverse. The home comes first, so it exists
  // before the app and outlasts it, and team_ refers to state kept inside app_, so it must follow
  // it.
  kit::temp_home home_;
  // The factor 10 speeds up the app's clock: the monitor's interval of 10 s passes in 1 s.
  // hardware_concurrency may return 0 when the number is unknown, so the maximum guarantees at
  // least two threads.
  kit::test_app app_{10.0, static_cast<int>(std::max(2u, std::thread::hardware_concurrency()))};
  TeamRuntime& team_ = app_.add_state<TeamRuntime>();
  kit::fake_team_server server_;
};

TEST_F(team_proxy, start_publishes_a_loopback_url_logs_it_and_stop_empties_the_runtime) {
  // The capture surrounds the start alone, and the whole text is compared below, so a second log
  // line would fail the test just as a missing one would.
  testing::internal::CaptureStderr();
  const unsigned short port = start();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_NE(port, 0);
  EXPECT_EQ(log, "[tovane] team: proxy for Kantoor on http://127.0.0.1:" + std::to_string(port) + "\n");
  EXPECT_NE(team_.proxy_state(), nullptr);

  stop_team_proxy(app_);
  EXPECT_EQ(team_.proxy_url(), std::nullopt);
  EXPECT_EQ(team_.proxy_state(), nullptr);
  EXPECT_TRUE(kit::wait_for(
      [&] {
        // The page_client constructor throws when it cannot connect, so the exception is the
        // wanted outcome. A connection that still succeeds is dropped at once and tried again
        // until the time is up.
        try {
          page_client page(port);
          return false;
        } catch (const std::exception&) {
          return true;
        }
      },
      10s));
}

// A stop or close returns only once what it ends has ended, even when the runtime cannot run the
// tasks at once: the listener refuses as soon as either returns, and after the close no page
// socket of the proxy is open, while after the stop the open connection still is.
TEST_F(team_proxy, stop_and_close_return_once_the_listener_and_the_connections_they_end_are_closed) {
  struct row {
    const char* name;
    void (*end)(framework::app&);
    std::size_t proxy_sockets_after;
  };
  // The number is the count of sockets whose local port is the proxy's. After a stop that is the
  // proxy's end of the one open page connection, after a close nothing. The page's own end has the
  // port as its remote side and is not counted.
  const row rows[] = {{"stop", stop_team_proxy, 1}, {"close", close_team_proxy, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row has its own app with exactly two threads, the number runtime_hold is given below.
    kit::test_app app(1.0, 2);
    auto& team = app.add_state<TeamRuntime>();
    start_team_runtime(app);
    const auto url = team.proxy_url();
    ASSERT_TRUE(url);
    const auto port = static_cast<unsigned short>(std::stoi(url->substr(url->rfind(':') + 1)));
    page_client page(port);
    page.send(get_request(port, "/api/health"));
    // Reading the answer first proves that the proxy has accepted the connection, so its socket
    // exists before the stop or close begins.
    ASSERT_EQ(page.read().status, 200u);

    runtime_hold hold(app.executor(), 2);
    // The hold ends once the call has taken the run out of the runtime, before the call returns.
    std::thread releaser([&] {
      // This must run on a thread of its own, started before the call, because the call cannot
      // return while the runtime is held. The withdrawn URL signals that the call has begun its
      // work. After 60 s the hold ends anyway, so a call that never withdraws the URL does not
      // hang the test here.
      kit::wait_for([&] { return !team.proxy_url(); }, 60s);
      hold.release();
    });
    r.end(app);
    // One attempt only, without wait_for: the listener has to refuse at the moment the call
    // returns, and a retry would hide a listener that closes a little later.
    bool refused = false;
    try {
      page_client again(port);
    } catch (const std::exception&) {
      refused = true;
    }
    // Counted before the join, as close to the return of the call as possible, and while the page
    // still holds its end open.
    const std::size_t proxy_sockets = open_sockets(port, true);
    releaser.join();
    EXPECT_TRUE(refused);
    EXPECT_EQ(proxy_sockets, r.proxy_sockets_after);
    // Ends the connection that a stop left open. In the close row it is a second close, which has
    // to be harmless.
    close_team_proxy(app);
  }
}

TEST_F(team_proxy, no_matching_active_server_starts_nothing_and_logs_nothing) {
  // Ids are matched exactly: a difference in case or a trailing space is no match. The empty
  // string stands for a config with no active server at all, since the loop resets the field for
  // it.
  for (const std::string active : {"SRV-1", "srv-1 ", ""}) {
    SCOPED_TRACE(active);
    auto config = config::load_config();
    if (active.empty())
      config.active_server.reset();
    else
      config.active_server = active;
    ASSERT_TRUE(config::save_config(config));
    testing::internal::CaptureStderr();
    EXPECT_EQ(start(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(team_.proxy_state(), nullptr);
  }
}

TEST_F(team_proxy, the_engine_is_reached_through_the_proxy_exactly_while_a_run_is_published) {
  auto& engine = app_.add_state<engine::EngineRuntime>();
  // The engine gets an address of its own that differs from the fallback passed below, so each
  // expectation shows which of the three sources won: the proxy's route, the engine's address or
  // the fallback.
  engine.set_url("http://127.0.0.1:9001");
  ASSERT_NE(start(), 0);
  const auto first = team_.proxy_url();
  EXPECT_EQ(engine.route_override(), first);
  EXPECT_EQ(engine::effective_engine_url(app_, "http://localhost:8765"), *first);
  // The local address leaves the override out, so it still names the real engine while
  // effective_engine_url points at the proxy.
  EXPECT_EQ(engine::local_engine_url(app_), "http://127.0.0.1:9001");

  // A restart publishes the new run's address.
  ASSERT_NE(start(), 0);
  EXPECT_EQ(engine.route_override(), team_.proxy_url());

  stop_team_proxy(app_);
  EXPECT_EQ(engine.route_override(), std::nullopt);
  EXPECT_EQ(engine::effective_engine_url(app_, "http://localhost:8765"), "http://127.0.0.1:9001");

  // A start that finds no active server leaves no route behind; nor does the exit's close.
  ASSERT_NE(start(), 0);
  // The run started just above is still live here. The start that follows must therefore end it
  // and withdraw its route, not merely decline to begin a new one.
  auto config = config::load_config();
  config.active_server.reset();
  ASSERT_TRUE(config::save_config(config));
  EXPECT_EQ(start(), 0);
  EXPECT_EQ(engine.route_override(), std::nullopt);
  config.active_server = "srv-1";
  ASSERT_TRUE(config::save_config(config));
  ASSERT_NE(start(), 0);
  close_team_proxy(app_);
  EXPECT_EQ(engine.route_override(), std::nullopt);
}

TEST_F(team_proxy, the_runs_state_holds_the_entry_the_key_and_the_local_engine_and_saves_a_moved_address) {
  start();
  auto state = team_.proxy_state();
  ASSERT_NE(state, nullptr);
  // The expected values are those SetUp passed to join, in the order name, address, pin, key and
  // device id.
  EXPECT_EQ(state->primary(), (Upstream{"Kantoor", server_.url(), server_.pin(), "sleutel-1", "dev-1"}));
  EXPECT_EQ(state->local_engine_url, "http://localhost:8765");
  EXPECT_EQ(state->check_interval, std::chrono::seconds(10));
  EXPECT_EQ(state->backup(), std::nullopt);

  auto config = config::load_config();
  config::ServerEntry other = config.servers[0];
  other.id = "srv-2";
  other.url = "https://other:1";
  config.servers.insert(config.servers.begin(), other);
  ASSERT_TRUE(config::save_config(config));
  state->on_address_change("https://10.0.0.9:8443");
  config = config::load_config();
  ASSERT_EQ(config.servers.size(), 2u);
  EXPECT_EQ(config.servers[0].url, "https://other:1");
  EXPECT_EQ(config.servers[1].url, "https://10.0.0.9:8443");

  // Now the run's entry is gone from the config and only srv-2 remains. A late address change must
  // then neither add an entry, nor touch the other one, nor log anything.
  config.servers.pop_back();
  ASSERT_TRUE(config::save_config(config));
  testing::internal::CaptureStderr();
  state->on_address_change("https://10.0.0.10:8443");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(config::load_config().servers, config.servers);
}

TEST_F(team_proxy, an_empty_name_leaves_both_blanks_in_the_log_line) {
  // The name has a space on each side in the log line. With an empty name both remain, which gives
  // two spaces in a row between "for" and "on".
  join(server_.url(), server_.pin(), std::nullopt, std::nullopt, "");
  testing::internal::CaptureStderr();
  const unsigned short port = start();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[tovane] team: proxy for  on http://127.0.0.1:" + std::to_string(port) + "\n");
}

TEST_F(team_proxy, a_restart_moves_to_a_new_port_and_the_old_one_refuses) {
  const unsigned short first = start();
  const unsigned short second = start();
  ASSERT_NE(first, 0);
  ASSERT_NE(second, 0);
  EXPECT_NE(first, second);
  EXPECT_TRUE(kit::wait_for(
      [&] {
        try {
          page_client page(first);
          return false;
        } catch (const std::exception&) {
          return true;
        }
      },
      10s));
  // The Host field carries the second port as well, because the proxy refuses a request whose Host
  // names another port.
  EXPECT_EQ(ask(second, get_request(second, "/api/health")).status, 200u);
}

TEST_F(team_proxy, a_restart_ends_the_earlier_runs_monitor) {
  // A server of its own for the first run makes its probes distinguishable: anything in this log
  // comes from the run that the restart replaced.
  kit::fake_team_server first_server;
  join(first_server.url(), first_server.pin(), "k", "d");
  start();
  join(server_.url(), server_.pin(), "k", "d");
  start();
  // A cycle lasts 1 s on this clock: three probes of the new run's server, none of the old one's.
  ASSERT_TRUE(kit::wait_for([&] { return server_.server().requests_to("/api/health").size() >= 3; }, 60s));
  // Three probes of the new server span at least two cycles, time enough for a surviving monitor
  // to show itself. The empty log also needs the restart to come before the first run's own first
  // probe.
  EXPECT_TRUE(first_server.server().requests().empty());
  stop_team_proxy(app_);
  const std::size_t probes = server_.server().requests_to("/api/health").size();
  // The third server serves as a clock. Once its run has sent two probes, a full cycle has passed
  // since the stop, so a monitor that survived it would have probed again. This avoids a fixed
  // sleep that a slow machine could outrun.
  kit::fake_team_server reference;
  join(reference.url(), reference.pin(), "k", "d");
  start();
  ASSERT_TRUE(kit::wait_for([&] { return reference.server().requests_to("/api/health").size() >= 2; }, 60s));
  // A probe already on its way when the stop returned may still arrive; no further one does.
  EXPECT_LE(server_.server().requests_to("/api/health").size(), probes + 1);
}

TEST_F(team_proxy, concurrent_starts_and_stops_leave_one_consistent_run) {
  std::vector<std::thread> callers;
  for (int i = 0; i < 50; ++i)
    callers.emplace_back([&, i] { i % 2 ? stop_team_proxy(app_) : start_team_runtime(app_); });
  for (auto& t : callers) t.join();
  // After the race the last call to win may have been a stop, so either outcome is valid. One more
  // start, with no competitor left, makes the expected state definite: a URL, a state, and a
  // listener that forwards.
  start_team_runtime(app_);
  const auto url = team_.proxy_url();
  ASSERT_TRUE(url);
  ASSERT_NE(team_.proxy_state(), nullptr);
  const auto port = static_cast<unsigned short>(std::stoi(url->substr(url->rfind(':') + 1)));
  EXPECT_EQ(ask(port, get_request(port, "/api/health")).status, 200u);
}

TEST_F(team_proxy, a_get_is_forwarded_with_the_key_and_client_header_and_relayed_with_the_upstream_fields) {
  scripted_reply reply = scripted_reply::text(404, R"({"detail":"nope"})", "application/json");
  // The two cookies are separated by another field on purpose. The proxy groups fields of the same
  // name at the place of the first, so the page sees a=1, b=2 and then x-other. The connection and
  // keep-alive fields concern only the link to the server and are not relayed.
  reply.headers.emplace_back("set-cookie", "a=1");
  reply.headers.emplace_back("x-other", "o");
  reply.headers.emplace_back("set-cookie", "b=2");
  reply.headers.emplace_back("connection", "keep-alive");
  reply.headers.emplace_back("keep-alive", "timeout=5");
  reply.headers.emplace_back("x-tovane-upstream", "x");
  server_.server().route("GET", "/api/chat", reply);
  const unsigned short port = start();

  // The query has characters that a strict URL parser would escape; they must reach the server
  // unchanged. Of the page's fields only the repeated accept-language goes through. The cookie,
  // referer and forwarding fields are dropped, and the page's authorization gives way to the
  // joined key.
  const page_reply answer = ask(port, get_request(port, "/api/chat?q={a|b}^`\"",
                                                  "Cookie: s=1\r\nAuthorization: Bearer page\r\naccept-language: nl\r\n"
                                                  "Referer: r\r\nX-Forwarded-For: 1.2.3.4\r\naccept-language: en\r\n"));
  EXPECT_EQ(answer.status, 404u);
  EXPECT_EQ(answer.body, R"({"detail":"nope"})");
  std::vector<std::string> names;
  for (const auto& [n, v] : answer.fields) names.push_back(n + ": " + v);
  // clang-format off
  const std::vector<std::string> expected_start = {"content-type: application/json", "set-cookie: a=1",
                                                   "set-cookie: b=2", "x-other: o", "x-tovane-upstream: x",
                                                   "x-tovane-upstream: primary", "x-tovane-upstream-name: Kantoor"};
  // clang-format on
  ASSERT_GE(names.size(), expected_start.size());
  // Only the first seven fields are compared, since date and transfer-encoding follow them. The
  // size check above keeps the iterator within the vector. The server's own x-tovane-upstream
  // value stays, and the proxy adds its value behind it.
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + expected_start.size()), expected_start);
  EXPECT_TRUE(answer.field("date"));
  EXPECT_EQ(answer.field("transfer-encoding"), "chunked");
  EXPECT_EQ(answer.field("content-length"), std::nullopt);
  EXPECT_EQ(answer.field("keep-alive"), std::nullopt);

  const auto log = server_.server().requests_to("/api/chat");
  ASSERT_EQ(log.size(), 1u);
  const auto& seen = log[0];
  EXPECT_EQ(seen.target, "/api/chat?q={a|b}^`\"");
  EXPECT_EQ(seen.header("authorization"), "Bearer sleutel-1");
  // The count matters next to the value: a key added beside the page's bearer token, instead of in
  // its place, would leave two fields.
  EXPECT_EQ(seen.header_count("authorization"), 1u);
  EXPECT_EQ(seen.header("x-tovane-client"), "2.1.15/windows/dev-1");
  EXPECT_EQ(seen.header_count("accept-language"), 2u);
  EXPECT_EQ(seen.header("cookie"), std::nullopt);
  EXPECT_EQ(seen.header("referer"), std::nullopt);
  EXPECT_EQ(seen.header("x-forwarded-for"), std::nullopt);
  EXPECT_EQ(seen.header("transfer-encoding"), std::nullopt);
}

TEST_F(team_proxy, bodies_go_out_chunked_for_every_method_but_get_and_head_even_when_empty) {
  server_.server().fallback([](const kit::logged_request& r) { return scripted_reply::text(200, "echo:" + r.body); });
  const unsigned short port = start();
  struct row {
    std::string method, body;
  };
  // The page always announces a length, and the proxy replaces it with chunked framing, even for
  // the empty bodies of PUT and OPTIONS. The echo shows that the server received the same bytes.
  for (const row& r :
       std::vector<row>{{"POST", "hallo"}, {"PUT", ""}, {"DELETE", "x"}, {"PATCH", "y"}, {"OPTIONS", ""}}) {
    SCOPED_TRACE(r.method);
    server_.server().clear_log();
    const page_reply answer =
        ask(port, r.method + " /api/x HTTP/1.1\r\nhost: localhost:" + std::to_string(port) +
                      "\r\ncontent-length: " + std::to_string(r.body.size()) + "\r\n\r\n" + r.body);
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body, "echo:" + r.body);
    const auto log = server_.server().requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].header("transfer-encoding"), "chunked");
    EXPECT_EQ(log[0].header("content-length"), std::nullopt);
    EXPECT_EQ(log[0].body, r.body);
  }
  server_.server().clear_log();
  // For a GET the three body bytes are not forwarded. They remain unread on the page's connection,
  // where "abc" would be taken for the start of the next request, so the proxy closes after the
  // answer.
  const page_reply got =
      ask(port, "GET /api/x HTTP/1.1\r\nhost: localhost:" + std::to_string(port) + "\r\ncontent-length: 3\r\n\r\nabc");
  EXPECT_EQ(got.status, 200u);
  EXPECT_TRUE(got.closed) << "a GET body the server never took must not be read as the next head";
  ASSERT_EQ(server_.server().requests().size(), 1u);
  EXPECT_EQ(server_.server().requests()[0].body, "");
}

TEST_F(team_proxy, chunked_page_bodies_pass_without_trailers_and_expect_continue_gets_its_interim_answer) {
  server_.server().fallback([](const kit::logged_request& r) { return scripted_reply::text(201, r.body); });
  const unsigned short port = start();
  page_client page(port);
  page.send("POST /api/up HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port) +
            "\r\nexpect: 100-continue\r\ntransfer-encoding: chunked\r\n\r\n");
  // The page does not wait for the interim answer, so head and body may arrive together. The
  // chunks of 5 and 7 bytes, the second with its leading space, join to "hallo wereld"; the
  // trailer after the last chunk is dropped.
  page.send("5\r\nhallo\r\n7\r\n wereld\r\n0\r\nx-trailer: t\r\n\r\n");
  const std::string all = [&] {
    // The 100 has to come first and as an answer of its own; the next read then finds the final
    // 201 on the same connection.
    page_reply first = page.read();
    EXPECT_EQ(first.status, 100u);
    page_reply second = page.read();
    EXPECT_EQ(second.status, 201u);
    return second.body;
  }();
  EXPECT_EQ(all, "hallo wereld");
  const auto log = server_.server().requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("x-trailer"), std::nullopt);
  EXPECT_EQ(log[0].header("expect"), "100-continue");
}

TEST_F(team_proxy, http_10_answers_end_with_the_close_and_pipelined_requests_are_answered_in_order) {
  // The lambda is called on the spot, so the route gets a finished reply and not a handler.
  server_.server().route("GET", "/chunked", [] {
    scripted_reply r;
    r.chunks = {"een", "twee"};
    return r;
  }());
  server_.server().route("GET", "/a", scripted_reply::text(200, "A"));
  server_.server().route("GET", "/b", scripted_reply::text(200, "B"));
  const unsigned short port = start();

  page_client old(port);
  old.send("GET /chunked HTTP/1.0\r\nhost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  // HTTP/1.0 has no chunked coding, so the pieces go out bare and joined, "een" and "twee" as
  // "eentwee", and the close of the connection marks the end of the body. Reading to the close is
  // therefore the only way to get the whole answer.
  const std::string raw = old.read_to_close();
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 OK\r\n")) << raw;
  EXPECT_EQ(raw.find("transfer-encoding"), std::string::npos) << raw;
  EXPECT_TRUE(raw.ends_with("\r\n\r\neentwee")) << raw;

  page_client page(port);
  // Both requests go out in one send, so the second is already waiting while the first is
  // answered. The two reads on one connection then check the order.
  page.send(get_request(port, "/a") + get_request(port, "/b"));
  const page_reply a = page.read();
  const page_reply b = page.read();
  EXPECT_EQ(a.body, "A");
  EXPECT_EQ(b.body, "B");
  EXPECT_EQ(a.field("transfer-encoding"), "chunked");
}

TEST_F(team_proxy, server_side_faults_reach_the_page_as_they_came_or_as_the_offline_answers) {
  scripted_reply broken;
  broken.chunks = {"begin"};
  broken.break_off = true;
  server_.server().route("GET", "/broken", broken);
  server_.server().route("GET", "/error", scripted_reply::text(503, "busy"));
  scripted_reply garbled;
  garbled.raw = "HTTP/1.1 abc\r\n\r\n";
  server_.server().route("GET", "/garbled", garbled);
  scripted_reply gone;
  gone.close_without_reply = true;
  server_.server().route("GET", "/gone", gone);
  scripted_reply trailers;
  trailers.raw =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: x-t\r\nX-Mixed: 1\r\nx-mixed: 2\r\n\r\n"
      "3\r\nabc\r\n0\r\nx-t: 1\r\n\r\n";
  server_.server().route("GET", "/trailers", trailers);
  scripted_reply interim;
  interim.raw = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nok";
  server_.server().route("GET", "/interim", interim);
  const unsigned short port = start();

  page_client page(port);
  page.send(get_request(port, "/broken"));
  const std::string cut = page.read_to_close();
  // The piece that came through is framed as a chunk of 5 bytes, but the final zero chunk is
  // missing. That absence tells the page that the answer was cut off; a proper ending would pass
  // the fragment off as complete.
  EXPECT_TRUE(cut.find("5\r\nbegin\r\n") != std::string::npos) << cut;
  EXPECT_FALSE(cut.ends_with("0\r\n\r\n")) << cut;

  const page_reply error = ask(port, get_request(port, "/error"));
  EXPECT_EQ(error.status, 503u);
  EXPECT_EQ(error.body, "busy");
  // This field tells a 503 of the server itself, which is relayed with its body, from the 503 page
  // the proxy makes when the server cannot be reached.
  EXPECT_EQ(error.field("x-tovane-upstream"), "primary");

  for (const std::string path : {"/garbled", "/gone"}) {
    SCOPED_TRACE(path);
    // The same fault has two forms. Without an accept for text/html the page gets 502 with JSON
    // that names the address; a navigation gets a 503 HTML page with a retry-after. The body size
    // pins that HTML page, so a change to its text must change 490 as well.
    const page_reply json = ask(port, get_request(port, path));
    EXPECT_EQ(json.status, 502u);
    EXPECT_EQ(json.body,
              "{\"error\":\"server_unreachable\",\"message\":\"De server is niet bereikbaar: error sending "
              "request for url (" +
                  server_.url(path) + ")\"}");
    const page_reply html = ask(port, get_request(port, path, "accept: text/html\r\n"));
    EXPECT_EQ(html.status, 503u);
    EXPECT_EQ(html.field("retry-after"), "2");
    EXPECT_EQ(html.body.size(), 490u);
  }

  const page_reply trailed = ask(port, get_request(port, "/trailers"));
  EXPECT_EQ(trailed.body, "abc");
  EXPECT_EQ(trailed.field("trailer"), std::nullopt);
  std::vector<std::string> mixed;
  for (const auto& [n, v] : trailed.fields)
    if (n == "x-mixed") mixed.push_back(v);
  // The server sent the two names in different case. They arrive under one lower-case name as two
  // fields, in the order sent.
  EXPECT_EQ(mixed, (std::vector<std::string>{"1", "2"}));

  // The 100 from the server is skipped and the 200 behind it is relayed; otherwise the page would
  // take the interim head for its answer.
  EXPECT_EQ(ask(port, get_request(port, "/interim")).body, "ok");
}

TEST_F(team_proxy, a_wrong_or_unusable_pin_sends_no_request) {
  // A well-formed fingerprint of another certificate makes the connection fail, so the page gets
  // the usual offline answers, 503 or 502 by its accept field.
  const auto other = kit::test_certificate::self_signed();
  join(server_.url(), other.fingerprint(), "k", "d");
  unsigned short port = start();
  EXPECT_EQ(ask(port, get_request(port, "/x", "accept: text/html\r\n")).status, 503u);
  EXPECT_EQ(ask(port, get_request(port, "/x")).status, 502u);

  join(server_.url(), "not-a-fingerprint", "k", "d");
  port = start();
  // A pin that cannot be parsed is a different case: even a navigation gets the 502 JSON, with a
  // message of its own, and no offline page that would try again.
  const page_reply navigation = ask(port, get_request(port, "/x", "accept: text/html\r\n"));
  EXPECT_EQ(navigation.status, 502u);
  EXPECT_EQ(navigation.body, R"({"error":"server_unreachable","message":"ongeldige vingerafdruk"})");
  EXPECT_TRUE(server_.server().requests().empty());
}

TEST_F(team_proxy, a_key_with_a_control_byte_or_a_plain_http_url_fails_as_builder_error_before_sending) {
  // The hex escape ends at the k because that is not a hexadecimal digit. A key text starting with
  // a letter from a to f would be absorbed into the escape.
  join(server_.url(), server_.pin(), "bad\x01key", "d");
  unsigned short port = start();
  page_reply answer = ask(port, get_request(port, "/x"));
  EXPECT_EQ(answer.status, 502u);
  EXPECT_NE(answer.body.find("De server is niet bereikbaar: builder error"), std::string::npos) << answer.body;

  kit::loopback_server plain;
  join(plain.base_url(), server_.pin(), "k", "d");
  port = start();
  answer = ask(port, get_request(port, "/x"));
  EXPECT_EQ(answer.body,
            "{\"error\":\"server_unreachable\",\"message\":\"De server is niet bereikbaar: builder error for url (" +
                plain.url("/x") + ")\"}");
  EXPECT_TRUE(plain.requests().empty());
  // Not even a connection is opened: the plain http address is refused while the request is being
  // built, before any network use.
  EXPECT_EQ(plain.connections(), 0u);
}

TEST_F(team_proxy, foreign_hosts_and_origins_and_trace_are_refused_without_forwarding) {
  const unsigned short port = start();
  const std::string p = std::to_string(port);
  struct row {
    const char* name;
    std::string request;
    unsigned status;
  };
  const std::vector<row> rows = {
      {"foreign host", "GET / HTTP/1.1\r\nhost: evil.example:" + p + "\r\n\r\n", 403},
      {"no host", "GET / HTTP/1.0\r\n\r\n", 403},
      {"two hosts", "GET / HTTP/1.1\r\nhost: 127.0.0.1:" + p + "\r\nhost: 127.0.0.1:" + p + "\r\n\r\n", 403},
      {"other port", "GET / HTTP/1.1\r\nhost: 127.0.0.1:1\r\n\r\n", 403},
      {"foreign origin", get_request(port, "/", "origin: http://127.0.0.1:9\r\n"), 403},
      {"null origin", get_request(port, "/", "origin: null\r\n"), 403},
      {"trace", "TRACE / HTTP/1.1\r\nhost: 127.0.0.1:" + p + "\r\n\r\n", 405},
      {"app origin", get_request(port, "/api/health", "origin: tovane-app://localhost\r\n"), 200},
      {"own origin", get_request(port, "/api/health", "origin: http://localhost:" + p + "\r\n"), 200},
      {"localhost host", "GET /api/health HTTP/1.1\r\nhost: localhost:" + p + "\r\n\r\n", 200},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    server_.server().clear_log();
    EXPECT_EQ(ask(port, r.request).status, r.status);
    // The log is cleared for each row, so a refused request must leave it empty and an accepted
    // one must leave exactly one entry.
    EXPECT_EQ(server_.server().requests().size(), r.status == 200 ? 1u : 0u);
  }
}

TEST_F(team_proxy, malformed_heads_get_the_status_alone_and_a_close_and_are_never_forwarded) {
  const unsigned short port = start();
  const std::string host = "host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  std::string many_fields = "GET / HTTP/1.1\r\n" + host;
  for (int i = 0; i < 100; ++i) many_fields += "x-f" + std::to_string(i) + ": v\r\n";
  struct row {
    const char* name;
    std::string request;
    std::string status_line;
  };
  // The NUL is built as a separate string because a literal passed as a C string would end there.
  // The long target is one slash and 65,534 letters, so a target of 65,535 bytes is already too
  // long and gets 414, while an oversized head or too many fields get 431.
  const std::vector<row> rows = {
      {"garbage", "\x01\x02 nonsense\r\n\r\n", "HTTP/1.1 400"},
      {"bad version", "GET / HTTP/3.0\r\n" + host + "\r\n", "HTTP/1.1 400"},
      {"line folding", "GET / HTTP/1.1\r\n" + host + "x-a: 1\r\n continued\r\n\r\n", "HTTP/1.1 400"},
      {"nul byte", "GET / HTTP/1.1\r\n" + host + "x-a: 1" + std::string(1, '\0') + "x\r\n\r\n", "HTTP/1.1 400"},
      {"bare cr", "GET / HTTP/1.1\r\n" + host + "x-a: 1\rx\r\n\r\n", "HTTP/1.1 400"},
      {"length and chunked", "POST / HTTP/1.1\r\n" + host + "content-length: 3\r\ntransfer-encoding: chunked\r\n\r\n",
       "HTTP/1.1 400"},
      {"two lengths", "POST / HTTP/1.1\r\n" + host + "content-length: 3\r\ncontent-length: 4\r\n\r\nabcd",
       "HTTP/1.1 400"},
      {"101 fields", many_fields + "x-last: v\r\n\r\n", "HTTP/1.1 431"},
      {"huge head", "GET / HTTP/1.1\r\n" + host + "x-big: " + std::string(420'000, 'a') + "\r\n\r\n", "HTTP/1.1 431"},
      {"long target", "GET /" + std::string(65'534, 'a') + " HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 414"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    page_client page(port);
    page.send(r.request);
    // Reading up to the close also checks that the proxy closes: after a head it could not parse,
    // it cannot know where the next request would begin.
    const std::string raw = page.read_to_close();
    EXPECT_TRUE(raw.starts_with(r.status_line)) << raw.substr(0, 80);
    EXPECT_NE(raw.find("content-length: 0\r\n"), std::string::npos) << raw.substr(0, 200);
  }
  page_client h2(port);
  // The opening bytes of an HTTP/2 connection get no status line at all, only the close.
  h2.send("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
  EXPECT_EQ(h2.read_to_close(), "");
  EXPECT_TRUE(server_.server().requests().empty());
}

// The request and the page's end arrive together. A page that ends its sending side counts as gone:
// the proxy drops the request, its exchange with the team server included, and closes the
// connection, so no answer of the server reaches the page. An answer the proxy had at once, before
// it looked at the page again (its exchange failed on a target the server address cannot take),
// still goes out before the close.
TEST_F(team_proxy, a_page_that_ends_sending_after_its_request_is_closed_without_the_servers_answer) {
  scripted_reply hold;
  // The server never answers this route on its own, so whatever the page receives must come from
  // the proxy.
  hold.wait_for_client_close = true;
  server_.server().route("GET", "/api/data", hold);
  const unsigned short port = start();
  struct row {
    std::string target;
    unsigned status;  // the proxy's own answer; 0 when none comes
  };
  const std::vector<row> rows = {
      // The client cannot send this target on: the proxy's offline page is ready at once.
      {"/api/da\xA7ta?q=1", 503},
      // The server holds the request until the proxy lets it go.
      {"/api/data", 0},
  };
  for (const row& r : rows) {
    // Whether the proxy sees the request and the end of sending together or one after the other
    // depends on timing, so each case is repeated to meet both orders.
    for (int i = 0; i < 20; ++i) {
      SCOPED_TRACE(r.target + " try " + std::to_string(i));
      page_client page(port);
      page.send(get_request(port, r.target, "accept: text/html\r\n"));
      ASSERT_TRUE(page.end_sending());
      EXPECT_EQ(page.read().status, r.status);
      EXPECT_EQ(page.read_to_close(), "");
      // An empty read alone does not prove a close; this check rules out that the read merely ran
      // out of time.
      ASSERT_FALSE(page.timed_out()) << "the proxy kept the connection open";
    }
  }
  // No exchange stays open at the server: each request that reached it was closed by the proxy.
  EXPECT_TRUE(kit::wait_for(
      [&] {
        const auto log = server_.server().requests_to("/api/data");
        // An empty log passes as well: the proxy may drop a request before it has reached the
        // server at all.
        return std::all_of(log.begin(), log.end(), [](const auto& r) { return r.client_closed_early; });
      },
      10s));
}

TEST_F(team_proxy, a_page_closing_while_the_server_thinks_cancels_the_exchange) {
  scripted_reply hold;
  hold.wait_for_client_close = true;
  server_.server().route("GET", "/slow", hold);
  const unsigned short port = start();
  page_client page(port);
  page.send(get_request(port, "/slow"));
  // Closing earlier could end the request before it is forwarded, and then there would be no
  // exchange to cancel.
  ASSERT_TRUE(server_.server().wait_for_requests(1, 10s));
  page.close();
  EXPECT_TRUE(kit::wait_for([&] { return server_.server().early_closes() == 1; }, 10s));
}

// Whether the server saw the client close the connection of the one request to this path.
bool exchange_closed_by_client(const kit::loopback_server& server, std::string_view path) {
  const auto log = server.requests_to(path);
  // The size is checked before the first entry is read. A second request to the same path would
  // make this false for good, so the loops below give every row a path of its own.
  return log.size() == 1 && log[0].client_closed_early;
}

// A page that leaves while its request waits for the server's answer, with or without a body: the
// server sees the exchange's connection closed.
TEST_F(team_proxy, a_page_that_leaves_while_the_server_thinks_ends_the_exchange_for_every_method) {
  scripted_reply hold;
  hold.wait_for_client_close = true;
  const unsigned short port = start();
  const std::string host = "host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  struct row {
    std::string method;
    std::string framing_and_body;
  };
  // The second column finishes the head and adds the body, so a bare line break means a request
  // without one. The methods with a body matter separately because the proxy must notice the page
  // leaving after it has read that body to its end.
  const std::vector<row> rows = {
      {"GET", "\r\n"},
      {"HEAD", "\r\n"},
      {"POST", "content-length: 5\r\n\r\nhallo"},
      {"POST", "transfer-encoding: chunked\r\n\r\n5\r\nhallo\r\n0\r\n\r\n"},
      {"PUT", "content-length: 5\r\n\r\nhallo"},
      {"PATCH", "content-length: 5\r\n\r\nhallo"},
      {"DELETE", "\r\n"},
      {"DELETE", "content-length: 5\r\n\r\nhallo"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const row& r = rows[i];
    const std::string path = "/api/wait/" + std::to_string(i);
    SCOPED_TRACE(r.method + " " + r.framing_and_body);
    server_.server().route(r.method, path, hold);
    page_client page(port);
    page.send(r.method + " " + path + " HTTP/1.1\r\n" + host + r.framing_and_body);
    ASSERT_TRUE(kit::wait_for([&] { return server_.server().requests_to(path).size() == 1; }, 10s));
    page.close();
    EXPECT_TRUE(kit::wait_for([&] { return exchange_closed_by_client(server_.server(), path); }, 10s));
  }
}

// A page that leaves in the middle of a streamed answer that the server holds up: the server sees the
// exchange's connection closed without another piece of the answer having to come first.
TEST_F(team_proxy, a_page_that_leaves_during_a_held_up_streamed_answer_ends_the_exchange) {
  scripted_reply chunked;
  chunked.chunks = {"eerste-stuk"};
  chunked.hold_after_chunks = true;
  scripted_reply sized = scripted_reply::text(200, "eerste-stuk" + std::string(4096, 's'));
  // The text "eerste-stuk" is 11 bytes, so the server stalls right after it with 4096 announced
  // bytes still to come. The page thus gets the same first piece in the chunked and in the sized
  // case.
  sized.stall_after = 11;
  struct row {
    const char* name;
    std::string method;
    scripted_reply reply;
  };
  const std::vector<row> rows = {
      {"chunked", "GET", chunked},
      {"announced length", "GET", sized},
      {"chunked after a body", "POST", chunked},
  };
  const unsigned short port = start();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const row& r = rows[i];
    SCOPED_TRACE(r.name);
    const std::string path = "/api/stream/" + std::to_string(i);
    server_.server().route(r.method, path, r.reply);
    page_client page(port);
    page.send(r.method + " " + path + " HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
              (r.method == "POST" ? "content-length: 2\r\n\r\nok" : "\r\n"));
    // Receiving the first piece proves that the relay to the page is under way; leaving before
    // that would only repeat the case of a page that waits for an answer.
    const std::string received = page.read_until("eerste-stuk");
    ASSERT_NE(received.find("eerste-stuk"), std::string::npos) << received;
    page.close();
    EXPECT_TRUE(kit::wait_for([&] { return exchange_closed_by_client(server_.server(), path); }, 10s));
  }
}

// Bytes of the next request that arrive while a request with a body waits for its answer are kept
// for that request: they are not taken for the page leaving, and both are answered in order.
TEST_F(team_proxy, a_request_pipelined_behind_one_with_a_body_waits_its_turn) {
  // The handler holds its own share of the flag, because it may still be running on the server
  // after a failed assertion has ended the test body. Its wait is limited to 20 s for the same
  // reason.
  auto release = std::make_shared<std::atomic<bool>>(false);
  server_.server().route("POST", "/api/slow", [release](const kit::logged_request& r) {
    kit::wait_for([&] { return release->load(); }, 20s);
    return scripted_reply::text(200, "na:" + r.body);
  });
  server_.server().route("GET", "/api/next", scripted_reply::text(200, "volgende"));
  const unsigned short port = start();
  page_client page(port);
  page.send("POST /api/slow HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port) +
            "\r\ncontent-length: 5\r\n\r\nhallo");
  ASSERT_TRUE(kit::wait_for([&] { return server_.server().requests_to("/api/slow").size() == 1; }, 10s));
  // The order is essential: the second request is sent after the first has reached the server and
  // before its answer is released, so its bytes arrive exactly while the proxy is watching for the
  // page to leave.
  page.send(get_request(port, "/api/next"));
  release->store(true);
  const page_reply first = page.read();
  EXPECT_EQ(first.status, 200u);
  EXPECT_EQ(first.body, "na:hallo");
  EXPECT_FALSE(first.closed);
  const page_reply second = page.read();
  EXPECT_EQ(second.status, 200u);
  EXPECT_EQ(second.body, "volgende");
  EXPECT_FALSE(server_.server().requests_to("/api/slow").at(0).client_closed_early);
}

// A 101 answer is written and then ends the connection; a request pipelined behind it is not read.
TEST_F(team_proxy, a_relayed_101_answer_ends_the_page_connection_after_it_is_written) {
  scripted_reply switching;
  switching.raw = "HTTP/1.1 101 Switching Protocols\r\nupgrade: websocket\r\nconnection: upgrade\r\n\r\n";
  server_.server().route("GET", "/api/socket", switching);
  server_.server().route("GET", "/api/next", scripted_reply::text(200, "volgende"));
  const unsigned short port = start();
  page_client page(port);
  page.send(get_request(port, "/api/socket", "upgrade: websocket\r\nconnection: upgrade\r\n") +
            get_request(port, "/api/next"));
  EXPECT_EQ(page.read().status, 101u);
  EXPECT_TRUE(kit::wait_for([&] { return page.server_closed(); }, 10s));
  // Checked after the close, when the proxy can no longer read the second request from this
  // connection.
  EXPECT_TRUE(server_.server().requests_to("/api/next").empty());
}

TEST_F(team_proxy, a_restart_keeps_open_connections_serving_and_the_close_ends_them) {
  const unsigned short first = start();
  page_client page(first);
  page.send(get_request(first, "/api/health"));
  ASSERT_EQ(page.read().status, 200u);
  start();
  // The old connection still names the first port in its Host field, although the new run listens
  // on another. It goes on accepting its own port and forwarding to the server.
  page.send(get_request(first, "/api/health"));
  const page_reply after_restart = page.read();
  EXPECT_EQ(after_restart.status, 200u);
  EXPECT_EQ(after_restart.field("x-tovane-upstream"), "primary");

  close_team_proxy(app_);
  EXPECT_FALSE(team_.proxy_url());
  EXPECT_TRUE(kit::wait_for([&] { return page.server_closed(); }, 10s));
}

// Pages in each state a connection can be in when the program exits; the close reaches all of them,
// and the team server sees the exchanges that were under way end.
TEST_F(team_proxy, the_close_ends_idle_waiting_uploading_and_streaming_connections_and_leaves_no_socket) {
  scripted_reply stalled = scripted_reply::text(200, std::string(4096, 's'));
  // The server stops after 100 of the 4096 bytes, which keeps this exchange in the middle of its
  // answer until someone closes it.
  stalled.stall_after = 100;
  server_.server().route("GET", "/stalled", stalled);
  scripted_reply hold;
  hold.wait_for_client_close = true;
  server_.server().route("GET", "/hold", hold);
  const unsigned short port = start();

  page_client idle(port);
  idle.send(get_request(port, "/api/health"));
  ASSERT_EQ(idle.read().status, 200u);

  page_client streaming(port);
  streaming.send(get_request(port, "/stalled"));
  ASSERT_TRUE(kit::wait_for([&] { return server_.server().requests_to("/stalled").size() == 1; }, 10s));

  page_client waiting(port);
  waiting.send(get_request(port, "/hold"));
  ASSERT_TRUE(kit::wait_for([&] { return server_.server().requests_to("/hold").size() == 1; }, 10s));

  // The upload's final chunk is never sent, so the request does not complete. The test therefore
  // watches for a new connection at the server instead of a logged request, and takes the count
  // after the other exchanges are in place.
  const std::size_t connections_before_upload = server_.server().connections();
  page_client uploading(port);
  uploading.send("POST /upload HTTP/1.1\r\nhost: 127.0.0.1:" + std::to_string(port) +
                 "\r\ntransfer-encoding: chunked\r\n\r\n5\r\nhello\r\n");
  ASSERT_TRUE(kit::wait_for([&] { return server_.server().connections() > connections_before_upload; }, 10s));

  close_team_proxy(app_);
  EXPECT_TRUE(kit::wait_for([&] { return idle.server_closed(); }, 10s));
  EXPECT_TRUE(kit::wait_for([&] { return streaming.server_closed(); }, 10s));
  EXPECT_TRUE(kit::wait_for([&] { return waiting.server_closed(); }, 10s));
  EXPECT_TRUE(kit::wait_for([&] { return uploading.server_closed(); }, 10s));
  EXPECT_TRUE(kit::wait_for(
      [&] {
        const auto log = server_.server().requests_to("/stalled");
        return log.size() == 1 && log[0].client_closed_early;
      },
      10s));
  // This counts the held request; the stalled answer is checked through its own log entry above.
  EXPECT_TRUE(kit::wait_for([&] { return server_.server().early_closes() == 1; }, 10s));
  for (auto* page : {&idle, &streaming, &waiting, &uploading}) page->close();
  // Neither the proxy's listener and page sockets nor its connections to the server stay open.
  EXPECT_TRUE(kit::wait_for([&] { return open_sockets(port, true) == 0; }, 10s)) << open_sockets(port, true);
  // Here the remote port is matched, which selects the proxy's ends of the exchanges. The fake
  // server lives in the same process and has this port as its local one, so its own sockets do not
  // count.
  EXPECT_TRUE(kit::wait_for([&] { return open_sockets(server_.server().port(), false) == 0; }, 10s))
      << open_sockets(server_.server().port(), false);
}

}  // namespace
}  // namespace tovane::hub
