/*
 * Makes real TLS connections to local servers and checks that a client accepts a server by the
 * fingerprint of its certificate. A client is built from a pin and a time-out, turns a URL into a
 * request, and net::fetch carries that out. The tests compare what the client reports with what
 * the server counted: connections, failed or resumed handshakes, and requests received. Later
 * tests cover the proxy's shared client, the mode that records a fingerprint, and the errors a
 * caller sees.
 */
#include "hub/pin_verifier.hpp"

#include <gtest/gtest.h>

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include "app/test_app.hpp"
#include "common/wait_for.hpp"
#include "hub/proxy/pinned_client_cache.hpp"
#include "net/fake_team_server.hpp"
#include "net/http_client.hpp"
#include "net/run_sync.hpp"

namespace tovane::hub {
namespace {

using namespace std::chrono_literals;
using kit::fake_team_server;
using kit::scripted_reply;
using kit::test_certificate;

class pinned_client_test : public ::testing::Test {
 protected:
  // Blocks until the exchange ends. The requests of a test made through here therefore run one
  // after another.
  result<net::http_response> get(const pinned_client& client, const std::string& url) {
    return kit::run_sync(io_, net::fetch(io_.get_executor(), client.request("GET", url)));
  }
  boost::asio::io_context io_;
};

std::string upper_with_colons(const test_certificate& c) { return c.fingerprint_colons(); }

TEST_F(pinned_client_test, the_right_pin_passes_whatever_the_certificate_says) {
  struct row {
    const char* name;
    kit::team_server_options options;
  };
  // The first option is the certificate, where nullopt leaves the choice to the server, and the
  // second limits the server to TLS 1.2.
  std::vector<row> rows;
  rows.push_back({"self-signed", {}});
  rows.push_back({"expired", {test_certificate::expired(), false}});
  rows.push_back({"issued for another host", {test_certificate::for_host("elsewhere.example"), false}});
  rows.push_back({"TLS 1.2 only server", {std::nullopt, true}});
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    fake_team_server server(std::move(r.options));
    // Tries the pin in both spellings, plain and with colons. That makes one request each, hence
    // the two requests counted below.
    for (const std::string& pin : {server.pin(), upper_with_colons(server.certificate())}) {
      auto client = build_pinned_client(pin, 10s);
      ASSERT_TRUE(client) << client.error();
      auto answer = get(*client, server.url("/api/health"));
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(answer->status, 200u);
    }
    EXPECT_EQ(server.server().requests().size(), 2u);
    for (const auto& offer : server.server().alpn_offers()) EXPECT_EQ(offer, "http/1.1");
  }
}

TEST_F(pinned_client_test, a_wrong_pin_fails_before_any_request_byte_and_reads_like_an_unreachable_server) {
  fake_team_server server;
  // A well-formed fingerprint of a different certificate, so the client builds and the failure has
  // to come from the handshake.
  const auto second_key = test_certificate::self_signed();
  auto client = build_pinned_client(second_key.fingerprint(), 10s);
  ASSERT_TRUE(client);
  auto answer = get(*client, server.url("/api/health"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "error sending request for url (" + server.url("/api/health") + ")");
  // The server may count the failure a little after the client has its error, so the test waits
  // instead of reading the counter once.
  EXPECT_TRUE(kit::wait_for([&] { return server.server().failed_handshakes() == 1; }, 5s));
  EXPECT_TRUE(server.server().requests().empty());
}

TEST_F(pinned_client_test, every_request_makes_and_verifies_a_full_handshake) {
  // The server keeps sessions and issues tickets, so a client that offered one back would resume.
  for (const bool tls12_only : {false, true}) {
    SCOPED_TRACE(tls12_only ? "TLS 1.2 only server" : "TLS 1.3 server");
    fake_team_server server({std::nullopt, tls12_only});
    auto client = build_pinned_client(server.pin(), 10s);
    ASSERT_TRUE(client);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(get(*client, server.url("/api/health")));
    // Three requests give three connections, so none is kept open for the next request. Resumed
    // handshakes are counted separately, as a new connection could still reuse an old session.
    EXPECT_EQ(server.server().connections(), 3u);
    EXPECT_EQ(server.server().alpn_offers().size(), 3u);
    EXPECT_EQ(server.server().resumed_handshakes(), 0u);
  }
}

TEST_F(pinned_client_test, one_client_checks_the_pin_on_every_connection) {
  fake_team_server pinned;
  fake_team_server other;
  auto client = build_pinned_client(pinned.pin(), 10s);
  ASSERT_TRUE(client);
  ASSERT_TRUE(get(*client, pinned.url("/api/health")));
  // The client has just accepted the first server. That success must not carry over to a server
  // with another certificate.
  EXPECT_FALSE(get(*client, other.url("/api/health")));
  EXPECT_TRUE(kit::wait_for([&] { return other.server().failed_handshakes() == 1; }, 5s));
  EXPECT_TRUE(other.server().requests().empty());
  ASSERT_TRUE(get(*client, pinned.url("/api/health")));
  EXPECT_EQ(pinned.server().requests().size(), 2u);
}

TEST_F(pinned_client_test, the_proxys_client_shakes_hands_and_checks_the_pin_on_every_connection_of_every_thread) {
  for (const bool tls12_only : {false, true}) {
    SCOPED_TRACE(tls12_only ? "TLS 1.2 only server" : "TLS 1.3 server");
    fake_team_server pinned({std::nullopt, tls12_only});
    fake_team_server other({std::nullopt, tls12_only});
    pinned_client_cache cache;
    auto client = cache.get(pinned.pin());
    ASSERT_TRUE(client) << client.error();
    // The test relies on this setting: requests that run at the same time must each get a full
    // check without sharing a session.
    EXPECT_TRUE(client->tls->context_per_thread);
    kit::test_app app(1.0, 4);
    std::vector<std::future<std::optional<result<net::http_response>>>> answers;
    for (int i = 0; i < 16; ++i) {
      // Picks the other server for i = 3, 7, 11 and 15, so 4 of the 16 requests must fail and 12
      // must pass.
      const auto& server = i % 4 == 3 ? other : pinned;
      // Starts the requests without waiting for any of them; the answers are collected in the next
      // loop, so the handshakes can overlap.
      answers.push_back(boost::asio::co_spawn(
          app.executor(),
          kit::into_optional(net::fetch(app.executor(), client->request("GET", server.url("/api/health")))),
          boost::asio::use_future));
    }
    std::size_t passed = 0;
    for (auto& answer : answers) {
      ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
      // The outer value is the optional made by into_optional, the inner one the result of the
      // fetch, which is false when the handshake was refused.
      if (*answer.get()) ++passed;
    }
    EXPECT_EQ(passed, 12u);
    EXPECT_EQ(pinned.server().connections(), 12u);
    EXPECT_EQ(pinned.server().alpn_offers().size(), 12u);
    EXPECT_EQ(pinned.server().resumed_handshakes(), 0u);
    EXPECT_TRUE(kit::wait_for([&] { return other.server().failed_handshakes() == 4; }, 5s));
    EXPECT_TRUE(other.server().requests().empty());
  }
}

TEST_F(pinned_client_test, an_unusable_fingerprint_builds_no_client) {
  fake_team_server server;
  // Dropping the first character leaves 63 digits, which is refused when the client is built and
  // not at the first connection.
  auto client = build_pinned_client(server.pin().substr(1), 10s);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), "ongeldige vingerafdruk");
}

TEST_F(pinned_client_test, without_a_pin_the_system_trust_store_refuses_a_self_signed_server) {
  fake_team_server server;
  // Built by hand and not by a pinned client, so no pin takes the place of the usual certificate
  // check. The error reads the same as for a wrong pin.
  net::http_request request;
  request.url = server.url("/api/health");
  request.timeout = 10s;
  auto answer = kit::run_sync(io_, net::fetch(io_.get_executor(), request));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "error sending request for url (" + request.url + ")");
}

// Binding to port 0 lets the system pick a free port. The acceptor closes on return, so a
// connection to that port finds this listener gone.
unsigned short refused_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

TEST_F(pinned_client_test, capture_mode_records_the_fingerprint_or_leaves_the_slot_empty) {
  fake_team_server server;
  kit::loopback_server plain;
  struct row {
    const char* name;
    std::string url;
    std::optional<std::string> captured;
  };
  const std::vector<row> rows = {
      {"TLS server", server.url("/api/health"), server.pin()},
      {"refused connection", "https://127.0.0.1:" + std::to_string(refused_port()) + "/x", std::nullopt},
      {"plain HTTP server", plain.url("/x"), std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // A new slot for each row, so the fingerprint captured from the TLS server cannot pass for the
    // result of a later row.
    auto slot = std::make_shared<fingerprint_slot>();
    auto tls = pin_tls_config("", slot);
    ASSERT_TRUE(tls);
    pinned_client client{*tls, 6s};
    (void)get(client, r.url);
    // The outcome of the request is ignored; the slot alone counts. The plain HTTP server does
    // accept the connection but shows no certificate, so its slot stays empty.
    EXPECT_EQ(slot->get(), r.captured);
  }
}

TEST_F(pinned_client_test, a_time_out_mid_body_is_told_apart_from_no_reply) {
  fake_team_server server;
  scripted_reply stalled = scripted_reply::json(200, {{"key", "abc"}});
  // The status and the start of the body arrive, then nothing more until the client's limit of 1 s
  // has passed.
  stalled.stall_after = 2;
  server.server().route("GET", "/stall", stalled);
  scripted_reply silent = scripted_reply::text(200, "late");
  silent.delay = 10s;
  server.server().route("GET", "/silent", silent);
  auto client = build_pinned_client(server.pin(), 1s);
  ASSERT_TRUE(client);

  auto mid_body =
      kit::run_sync(io_, net::fetch_reply(io_.get_executor(), client->request("GET", server.url("/stall"))));
  // The call succeeds because a status was received, and the broken body is reported beside it in
  // body_error. With no reply at all, as below, the call itself fails.
  ASSERT_TRUE(mid_body) << mid_body.error();
  EXPECT_EQ(mid_body->response.status, 200u);
  EXPECT_TRUE(mid_body->body_error.has_value());

  auto no_reply =
      kit::run_sync(io_, net::fetch_reply(io_.get_executor(), client->request("GET", server.url("/silent"))));
  ASSERT_FALSE(no_reply);
  EXPECT_EQ(no_reply.error(), "error sending request for url (" + server.url("/silent") + ")");
}

TEST(pin_verifier, describes_itself_with_its_fields) {
  PinVerifier pinned("ab", nullptr);
  EXPECT_EQ(pinned.describe(), "PinVerifier { fp: \"ab\", provider: default, record: none }");
}

}  // namespace
}  // namespace tovane::hub
