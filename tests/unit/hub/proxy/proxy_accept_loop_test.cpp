#include "hub/proxy/proxy_accept_loop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/strand.hpp>

#include "app/test_app.hpp"
#include "common/wait_for.hpp"
#include "net/fake_team_server.hpp"
#include "net/page_client.hpp"

namespace tovane::hub {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using kit::get_request;
using kit::page_client;

// A connection server that fails in a way no page can cause.
asio::awaitable<void> failing_server(tcp::socket, std::shared_ptr<ProxyState>, unsigned short) {
  throw std::runtime_error("connection table corrupt");
  co_return;
}

// One accept loop on 127.0.0.1 for a state whose primary is the given server, as a run starts it.
class accept_loop : public ::testing::Test {
 protected:
  unsigned short start(const Upstream& primary, connection_server serve = proxy_connection) {
    state_ = std::make_shared<ProxyState>(primary, std::nullopt, nullptr);
    const auto strand = asio::make_strand(app_.executor());
    tcp::acceptor listener(strand, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    const unsigned short port = listener.local_endpoint().port();
    run_->spawn(
        strand,
        proxy_accept_loop(std::move(listener), state_, run_, connections_, app_.executor(), app_.clock(), serve),
        "team proxy accept loop");
    return port;
  }
  bool connections_ended() const { return connections_->wait_until_ended(std::chrono::steady_clock::now() + 30s); }

  void TearDown() override {
    for (const auto& tasks : {run_, connections_}) {
      tasks->cancel_all();
      EXPECT_TRUE(tasks->wait_until_ended(std::chrono::steady_clock::now() + 30s));
    }
  }

  kit::test_app app_{1.0, 2};
  std::shared_ptr<ProxyState> state_;
  std::shared_ptr<task_list> run_ = std::make_shared<task_list>();
  std::shared_ptr<task_list> connections_ = std::make_shared<task_list>();
};

TEST_F(accept_loop, a_connection_that_ends_by_a_surprise_is_logged_by_name) {
  kit::fake_team_server server;
  const unsigned short port = start({"Kantoor", server.url(), server.pin(), "k", "d"}, failing_server);
  testing::internal::CaptureStderr();
  page_client page(port);
  page.send(get_request(port, "/api/health"));
  // The socket closes with the connection's task, which leaves the list once its end is logged.
  EXPECT_EQ(page.read_to_close(), "");
  const bool ended = connections_ended();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ended);
  EXPECT_EQ(log, "[tovane] team proxy connection stopped: connection table corrupt\n");
}

// Pages that leave at every step, a team server that is gone, and the program's exit with a
// connection open: the connections end without a line.
TEST_F(accept_loop, ordinary_connection_failures_and_the_exit_write_no_line) {
  auto server = std::make_unique<kit::fake_team_server>();
  kit::scripted_reply hold;
  hold.wait_for_client_close = true;
  server->server().route("GET", "/held", hold);
  const unsigned short port = start({"Kantoor", server->url(), server->pin(), "k", "d"});
  testing::internal::CaptureStderr();

  page_client silent(port);
  silent.close();
  page_client half_head(port);
  half_head.send("GET /api/health HTTP/1.1\r\nhost: 127.0.0.1:");
  half_head.close();
  page_client leaves_waiting(port);
  leaves_waiting.send(get_request(port, "/held"));
  // Connections are accepted in order: the held request shows that the two before it were too.
  const bool held = kit::wait_for([&] { return !server->server().requests_to("/held").empty(); }, 30s);
  leaves_waiting.close();
  const bool exchange_ended = kit::wait_for([&] { return server->server().early_closes() == 1; }, 30s);
  const bool left_pages_ended = connections_ended();

  server.reset();
  page_client upstream_gone(port);
  upstream_gone.send(get_request(port, "/api/health"));
  const unsigned gone_status = upstream_gone.read().status;
  upstream_gone.close();
  const bool gone_ended = connections_ended();

  page_client open_at_exit(port);
  open_at_exit.send(get_request(port, "/api/health"));
  const unsigned open_status = open_at_exit.read().status;
  connections_->cancel_all();
  const bool exit_ended = connections_ended();
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_TRUE(held && exchange_ended && left_pages_ended && gone_ended && exit_ended);
  EXPECT_EQ(gone_status, 502u);
  EXPECT_EQ(open_status, 502u);
  EXPECT_EQ(log, "");
}

}  // namespace
}  // namespace tovane::hub
