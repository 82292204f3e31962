// The team proxy under load, through the host program, so that the descriptors and memory read
// here are the proxy's own. Loops are bounded; nothing waits for time.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/wait_for.hpp"
#include "net/fake_team_server.hpp"
#include "net/page_client.hpp"
#include "proxy_host_process.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;
using kit::scripted_reply;

// One keep-alive page connection; answers a status and the upstream label, or 0 when it broke.
class page {
 public:
  explicit page(unsigned short port) : port_(port), client_(port, 30s) {}
  std::pair<unsigned, std::string> get(const std::string& target) {
    if (!client_.is_open()) client_ = kit::page_client(port_, 30s);
    const auto reply = client_.try_send(kit::get_request(port_, target)) ? client_.read() : kit::page_reply{};
    if (reply.status == 0) {
      client_.close();
      return {0, ""};
    }
    if (reply.closed) client_.close();
    return {reply.status, reply.field("x-tovane-upstream").value_or("")};
  }

 private:
  unsigned short port_;
  kit::page_client client_;
};

// Runs rounds of requests over many open connections at once; answers how often each status came.
std::map<unsigned, std::size_t> load(unsigned short port, int connections, int rounds) {
  std::mutex mutex;
  std::map<unsigned, std::size_t> statuses;
  std::vector<std::thread> threads;
  constexpr int per_thread = 8;
  for (int t = 0; t < connections / per_thread; ++t) {
    threads.emplace_back([&] {
      std::vector<std::unique_ptr<page>> pages;
      for (int i = 0; i < per_thread; ++i) pages.push_back(std::make_unique<page>(port));
      std::map<unsigned, std::size_t> mine;
      for (int r = 0; r < rounds; ++r)
        for (auto& p : pages) ++mine[p->get("/api/data").first];
      std::lock_guard lock(mutex);
      for (const auto& [status, n] : mine) statuses[status] += n;
    });
  }
  for (auto& t : threads) t.join();
  return statuses;
}

TEST(team_proxy_load, many_connections_get_only_2xx_and_leave_no_descriptors_or_memory_behind) {
  kit::fake_team_server server;
  server.server().route("GET", "/api/data", scripted_reply::text(200, std::string(200, 'x'), "application/json"));
  proxy_host host(server, 1.0);
  const std::size_t baseline = host.descriptors();

  auto first = load(host.port(), 256, 3);
  EXPECT_EQ(first, (std::map<unsigned, std::size_t>{{200u, 256u * 3}}));
  EXPECT_TRUE(kit::wait_for([&] { return host.descriptors() == baseline; }, 30s)) << host.descriptors();
  const std::size_t after_first = host.resident_kb();

  auto second = load(host.port(), 256, 3);
  EXPECT_EQ(second, (std::map<unsigned, std::size_t>{{200u, 256u * 3}}));
  EXPECT_TRUE(kit::wait_for([&] { return host.descriptors() == baseline; }, 30s)) << host.descriptors();
  // Freed memory may stay with the allocator; what must not happen is growth per request.
  EXPECT_LE(host.resident_kb(), after_first + after_first / 10 + 2048) << after_first;
}

TEST(team_proxy_load, slow_heads_do_not_hold_up_other_clients_and_one_past_the_limit_gets_431) {
  kit::fake_team_server server;
  server.server().route("GET", "/api/data", scripted_reply::text(200, "ok"));
  proxy_host host(server, 1.0);
  // Raw connections that send a head a byte at a time.
  std::vector<kit::page_client> slow;
  const std::string head = kit::get_request(host.port(), "/api/data");
  for (int i = 0; i < 1000; ++i) slow.emplace_back(host.port(), 30s);
  for (std::size_t at = 0; at + 4 < head.size(); ++at) {
    for (auto& s : slow) s.send(std::string_view(head).substr(at, 1));
    if (at % 8 == 0) {
      EXPECT_EQ(page(host.port()).get("/api/data").first, 200u);
    }
  }
  // The one that keeps growing is refused at the head limit; the others finish and are answered.
  std::string growing = "x-big: ";
  while (growing.size() < 420'000) growing += "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  slow[0].try_send(growing);
  EXPECT_EQ(slow[0].read_some(32).substr(0, 12), "HTTP/1.1 431");
  for (std::size_t i = 1; i < slow.size(); i += 97) {
    slow[i].send(std::string_view(head).substr(head.size() - 4));
    EXPECT_EQ(slow[i].read_some(32).substr(0, 12), "HTTP/1.1 200");
  }
}

TEST(team_proxy_load, with_the_descriptor_limit_used_up_the_accept_loop_waits_and_recovers) {
  kit::fake_team_server server;
  server.server().route("GET", "/api/data", scripted_reply::text(200, "ok"));
  proxy_host host(server, 1.0);
  const std::string pid = std::to_string(host.pid());
  const std::size_t in_use = host.descriptors();
  ASSERT_EQ(std::system(("prlimit --pid " + pid + " --nofile=" + std::to_string(in_use + 4) + ":").c_str()), 0);
  std::vector<kit::page_client> held;
  for (int i = 0; i < 32; ++i) held.emplace_back(host.port(), 30s);
  ASSERT_TRUE(kit::wait_for([&] { return host.descriptors() >= in_use + 4; }, 30s));
  held.clear();
  ASSERT_EQ(std::system(("prlimit --pid " + pid + " --nofile=4096:").c_str()), 0);
  EXPECT_TRUE(kit::wait_for([&] { return page(host.port()).get("/api/data").first == 200; }, 30s));
}

// The CPU time a process has used so far (user and system), in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The fields after the command name, which ends at the last ')': state is field 3, utime 14, stime 15.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i < 14; ++i) fields >> field;
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Connections waiting in the accept queue of the process's listener on this port (the receive
// queue of a listening socket in /proc's TCP table); -1 when no such listener is found.
int pending_accepts(pid_t pid, unsigned short port) {
  std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
  std::string line;
  std::getline(table, line);
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, "%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    if (state != "0A" || local.substr(local.find(':') + 1) != wanted) continue;
    return static_cast<int>(std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16));
  }
  return -1;
}

TEST(team_proxy_load, with_the_descriptor_limit_used_up_the_accept_loop_pauses_instead_of_spinning) {
  kit::fake_team_server server;
  proxy_host host(server, 1.0);
  const std::string pid = std::to_string(host.pid());
  const std::size_t in_use = host.descriptors();
  ASSERT_EQ(std::system(("prlimit --pid " + pid + " --nofile=" + std::to_string(in_use + 4) + ":").c_str()), 0);
  std::vector<kit::page_client> held;
  for (int i = 0; i < 32; ++i) held.emplace_back(host.port(), 30s);
  // Every accept now fails for want of a descriptor, while connections keep waiting to be taken.
  ASSERT_TRUE(kit::wait_for([&] { return host.descriptors() >= in_use + 4; }, 30s));
  ASSERT_GT(pending_accepts(host.pid(), host.port()), 0);

  // A loop that retries at once keeps a core busy; one that pauses uses next to nothing. The share
  // of one core over a couple of seconds of wall time tells them apart, also on a loaded machine.
  const auto wall_start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_seconds(host.pid());
  double share = 0;
  for (;;) {
    std::this_thread::sleep_for(100ms);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_start;
    share = (cpu_seconds(host.pid()) - cpu_start) / wall.count();
    if (wall >= 2s) break;
  }
  std::cout << "the proxy used " << share * 100 << "% of a core while accepts failed" << std::endl;
  EXPECT_GT(pending_accepts(host.pid(), host.port()), 0) << "the accept queue emptied: nothing was measured";
  EXPECT_LT(share, 0.2) << "the accept loop used " << share * 100 << "% of a core while accepts failed";

  held.clear();
  ASSERT_EQ(std::system(("prlimit --pid " + pid + " --nofile=4096:").c_str()), 0);
}

// Answers every byte a connection sends back before it closes; empty when nothing came, and
// "<timeout>" appended when nothing came for 30 s. The page waits for its answer with its sending
// side open, since ending it ends the request; only when nothing comes for a few seconds (a mutated
// length announces body bytes that never follow) does it end its sending side, as a page that gives up.
std::string send_and_read_to_close(unsigned short port, const std::string& bytes) {
  kit::page_client page(port, 3s);
  page.try_send(bytes);
  std::string reply = page.read_to_close();
  if (!page.timed_out()) return reply;
  page.end_sending();
  page.set_read_limit(30s);
  reply += page.read_to_close();
  return page.timed_out() ? reply + "<timeout>" : reply;
}

// Mutates a request head (without its blank line): flips, inserts, deletes or repeats bytes, with
// CR, LF, NUL, ":" and space among the inserted ones.
std::string mutate(std::string head, std::mt19937& random) {
  static constexpr char special[] = {'\r', '\n', '\0', ':', ' ', '\t', '/', '%', '\x7f', '\xff'};
  const int mutations = std::uniform_int_distribution<int>(1, 4)(random);
  for (int m = 0; m < mutations && !head.empty(); ++m) {
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, head.size() - 1)(random);
    const char byte = random() % 2 ? special[random() % sizeof special] : static_cast<char>(random() % 256);
    switch (random() % 4) {
      case 0: head[at] = byte; break;
      case 1: head.insert(at, 1, byte); break;
      case 2: head.erase(at, 1); break;
      default: head.insert(at, head.substr(at, random() % 64)); break;
    }
  }
  return head;
}

std::vector<unsigned> statuses_in(const std::string& reply) {
  std::vector<unsigned> statuses;
  for (std::size_t at = reply.find("HTTP/1.1 "); at != std::string::npos; at = reply.find("HTTP/1.1 ", at + 1))
    statuses.push_back(static_cast<unsigned>(std::atoi(reply.c_str() + at + 9)));
  return statuses;
}

bool forwarded(const std::string& reply) { return reply.find("x-tovane-upstream:") != std::string::npos; }

TEST(team_proxy_load, mutated_heads_get_a_refusal_or_an_answer_and_refused_ones_never_reach_the_server) {
  kit::fake_team_server server;
  server.server().route("GET", "/api/data", scripted_reply::text(200, "ok"));
  server.server().route("POST", "/api/data", scripted_reply::text(200, "ok"));
  proxy_host host(server, 1.0);
  const std::string authority = "127.0.0.1:" + std::to_string(host.port());
  struct request {
    std::string head;
    std::string body;
  };
  const std::vector<request> requests = {
      {"GET /api/data?q=1 HTTP/1.1\r\nhost: " + authority + "\r\naccept: text/html\r\nx-a: 1", ""},
      {"POST /api/data HTTP/1.1\r\nhost: " + authority + "\r\ncontent-length: 4", "abcd"},
      {"POST /api/data HTTP/1.1\r\nHost: " + authority + "\r\nTransfer-Encoding: chunked", "4\r\nabcd\r\n0\r\n\r\n"},
      {"GET /api/data HTTP/1.0\r\nhost: localhost:" + std::to_string(host.port()) + "\r\norigin: http://" + authority,
       ""},
  };
  const char* seed_text = std::getenv("TOVANE_MUTATION_SEED");
  const auto seed =
      seed_text ? static_cast<std::uint32_t>(std::strtoul(seed_text, nullptr, 10)) : std::random_device{}();
  std::cout << "mutation seed " << seed << " (TOVANE_MUTATION_SEED repeats a run)" << std::endl;
  RecordProperty("mutation_seed", std::to_string(seed));
  std::mt19937 random(seed);

  // Each input carries its number in a field after the mutated part, so that the server's log
  // tells which inputs reached it.
  std::set<std::string> refused;
  std::map<std::string, std::size_t> outcomes;
  for (int i = 0; i < 2000; ++i) {
    const auto& base = requests[static_cast<std::size_t>(i) % requests.size()];
    const std::string number = std::to_string(i);
    // The close option, after the mutated part, ends the connection once an answer has been written.
    const auto input = mutate(base.head, random) + "\r\nx-i: " + number + "\r\nconnection: close\r\n\r\n" + base.body;
    const auto reply = send_and_read_to_close(host.port(), input);
    ASSERT_EQ(reply.find("<timeout>"), std::string::npos)
        << "no end to the answer " << testing::PrintToString(reply) << " for " << testing::PrintToString(input);
    const auto statuses = statuses_in(reply);
    if (forwarded(reply)) {
      ++outcomes["forwarded"];
    } else if (statuses.empty()) {
      // The page gave up and its end reached the proxy first (it cancels the exchange), or an
      // HTTP/2 preface.
      ++outcomes["closed without an answer"];
    } else if (statuses.front() >= 400 && statuses.front() < 500) {
      ++outcomes["refused " + std::to_string(statuses.front())];
      refused.insert(number);
    } else {
      // The proxy's own 502 or 503: the exchange began and then the page's body broke off.
      ++outcomes["failed " + std::to_string(statuses.front())];
      EXPECT_TRUE(statuses.front() == 502 || statuses.front() == 503)
          << reply << " for " << testing::PrintToString(input);
    }
  }
  EXPECT_EQ(::kill(host.pid(), 0), 0);
  EXPECT_EQ(page(host.port()).get("/api/data").first, 200u);
  for (const auto& seen : server.server().requests()) {
    const auto number = seen.header("x-i");
    EXPECT_FALSE(number && refused.count(*number)) << "refused input " << *number << " reached the server";
  }
  for (const auto& [outcome, n] : outcomes) std::cout << outcome << ": " << n << "\n";
  EXPECT_GT(refused.size(), 1000u);
  EXPECT_GT(outcomes["forwarded"], 0u);
}

TEST(team_proxy_load, a_primary_killed_under_load_fails_over_to_the_backup_and_back_without_a_hang) {
  kit::fake_team_server backup;
  backup.server().route("GET", "/api/data", scripted_reply::text(200, "backup"));
  auto primary = std::make_unique<kit::fake_team_server>();
  const auto certificate = primary->certificate();
  const unsigned short primary_port = primary->server().port();
  const auto serve = [&](kit::fake_team_server& s) {
    s.server().route("GET", "/api/data", scripted_reply::text(200, "primary"));
    s.server().route("GET", "/api/hub/status",
                     scripted_reply::json(
                         200, {{"backup", {{"name", "Reserve"}, {"url", backup.url()}, {"cert_fp", backup.pin()}}}}));
  };
  serve(*primary);
  // A cycle lasts 10 s / 20.
  proxy_host host(*primary, 20.0);
  ASSERT_TRUE(primary->server().wait_for_requests(2, 30s));  // the first probe and the status read
  ASSERT_TRUE(kit::wait_for([&] { return !primary->server().requests_to("/api/hub/status").empty(); }, 30s));

  primary.reset();
  page client(host.port());
  std::map<unsigned, std::size_t> during;
  std::string label;
  for (int i = 0; i < 100'000 && label != "backup"; ++i) {
    auto [status, answered_by] = client.get("/api/data");
    ++during[status];
    label = answered_by;
  }
  EXPECT_EQ(label, "backup");
  for (const auto& [status, n] : during) EXPECT_TRUE(status == 200 || status == 502 || status == 503) << status;
  EXPECT_EQ(during.count(0), 0u);
  const auto at_backup = backup.server().requests_to("/api/data");
  ASSERT_FALSE(at_backup.empty());
  EXPECT_EQ(at_backup.back().header("authorization"), "Bearer sleutel");
  EXPECT_EQ(at_backup.back().header("x-tovane-client"), "2.1.15/windows/dev-1");

  primary = kit::fake_team_server::restart_on(certificate, primary_port);
  serve(*primary);
  for (int i = 0; i < 100'000 && label != "primary"; ++i) label = client.get("/api/data").second;
  EXPECT_EQ(label, "primary");
}

}  // namespace
}  // namespace tovane
