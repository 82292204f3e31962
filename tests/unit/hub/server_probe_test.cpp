/*
 * Checks probe_server, which takes an address as typed, asks that server for /api/auth/mode and
 * answers its certificate fingerprint and base address. The address is validated before anything
 * is sent, the certificate is accepted whatever it is, and the body then decides whether this is a
 * Tovane Server. The tests run against a fake TLS server and tell three failures apart: a bad
 * address, no usable answer at all, and an answer that is not from such a server. No configuration
 * is stored, as the probe comes before a server is known.
 */
#include "hub/server_probe.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include "app/test_app.hpp"
#include "home/temp_home.hpp"
#include "json/writer.hpp"
#include "net/fake_team_server.hpp"
#include "net/http_types.hpp"
#include "net/loopback_server.hpp"
#include "net/run_sync.hpp"

namespace tovane::hub {
namespace {

using namespace std::chrono_literals;
using kit::scripted_reply;

const std::string not_a_server = "Dit is geen Tovane Server (of hij draait niet in servermodus).";

class server_probe : public ::testing::Test {
 protected:
  framework::command_result probe(std::string url) { return kit::run_sync(app_.executor(), probe_server(app_, url)); }
  static std::string text_of(const framework::command_result& r) {
    return r ? json::write_compact(*r) : r.error().get<std::string>();
  }
  // Builds the whole reply from the server's real pin and address, so a wrong fingerprint and a
  // leftover path would both fail the comparison.
  std::string expected_reply(const kit::fake_team_server& server) const {
    return R"({"fp":")" + server.pin() + R"(","url":")" + server.url() + R"("})";
  }

  kit::temp_home home_;
  // A faster clock: the 6-second limit lasts 0.6 s.
  kit::test_app app_{10.0};
  // Tests that set no route rely on this server's own answer at /api/auth/mode, which passes as a
  // server in hub mode.
  kit::fake_team_server server_;
};

TEST_F(server_probe, answers_the_fingerprint_and_the_base_address_for_every_form_of_address) {
  const std::string host_port = server_.url().substr(8);
  for (const std::string& typed :
       {server_.url(), "  " + server_.url() + "/some/path/ ", host_port + "/x/", "\t" + host_port + "\n"}) {
    SCOPED_TRACE(typed);
    server_.server().clear_log();
    const auto reply = probe(typed);
    EXPECT_EQ(text_of(reply), expected_reply(server_));
    const auto log = server_.server().requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].target, "/api/auth/mode");
    // The server is not yet known to the user, so neither a key nor the client header may be sent
    // to it.
    EXPECT_EQ(log[0].header("authorization"), std::nullopt);
    EXPECT_EQ(log[0].header("x-tovane-client"), std::nullopt);
    EXPECT_EQ(log[0].body, "");
  }
  EXPECT_FALSE(std::filesystem::exists(home_.app_dir())) << "a probe writes nothing";
}

TEST_F(server_probe, the_probe_is_a_bare_get_of_the_base_address_with_the_host_field_alone) {
  const std::string head = "GET /api/auth/mode\nHost: " + server_.url().substr(8) + "\n";
  for (const std::string& typed : {server_.url(), server_.url() + "/some/path/"}) {
    SCOPED_TRACE(typed);
    server_.server().clear_log();
    ASSERT_TRUE(probe(typed));
    const auto log = server_.server().requests();
    ASSERT_EQ(log.size(), 1u);
    // Comparing the complete head makes an extra header field fail the test, not just the two
    // fields checked by name above.
    EXPECT_EQ(log[0].head(), head);
  }
}

// An expired certificate or one for another host must not stop the probe, because its purpose is
// to report the fingerprint to be pinned.
TEST_F(server_probe, any_certificate_is_accepted_and_reported_by_its_openssl_fingerprint) {
  struct row {
    const char* name;
    kit::test_certificate certificate;
  };
  const std::vector<row> rows = {
      {"self-signed", kit::test_certificate::self_signed()},
      {"expired", kit::test_certificate::expired()},
      {"another name", kit::test_certificate::for_host("other.example")},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    kit::fake_team_server server({r.certificate});
    EXPECT_EQ(text_of(probe(server.url())), expected_reply(server));
    EXPECT_EQ(server.pin(), r.certificate.fingerprint());
  }
}

TEST_F(server_probe, only_an_auth_mode_of_hub_passes_whatever_the_status) {
  struct row {
    unsigned status;
    std::string body;
    bool passes;
  };
  // The status plays no part, so a 404 or 500 with the right body passes. The value must be
  // exactly the string "hub" in a top-level object: "Hub", " hub", true and an object inside an
  // array all fail. Text after the object makes the body invalid JSON, which fails as well.
  const std::vector<row> rows = {
      {200, R"({"auth_mode":"hub"})", true},
      {404, R"({"auth_mode":"hub"})", true},
      {500, R"({"auth_mode":"hub"})", true},
      {200, R"({"version":"2.1","auth_mode":"hub","x":[1]})", true},
      {200, R"({"auth_mode":"Hub"})", false},
      {200, R"({"auth_mode":" hub"})", false},
      {200, R"({"auth_mode":"local"})", false},
      {200, R"({"auth_mode":true})", false},
      {200, R"({"auth_mode":null})", false},
      {200, R"({"mode":"hub"})", false},
      {200, R"([{"auth_mode":"hub"}])", false},
      {200, R"("hub")", false},
      {200, "", false},
      {200, "<html><body>auth_mode hub</body></html>", false},
      {200, R"({"auth_mode":"hub"} trailing)", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.status) + " " + r.body);
    server_.server().route("GET", "/api/auth/mode", scripted_reply::text(r.status, r.body, "application/json"));
    EXPECT_EQ(text_of(probe(server_.url())), r.passes ? expected_reply(server_) : not_a_server);
  }
}

TEST_F(server_probe, a_redirect_is_answered_by_its_own_body_and_not_followed) {
  server_.server().route("GET", "/api/auth/mode", scripted_reply::redirect(302, server_.url("/elsewhere")));
  // The target would pass as a server, so a probe that followed the redirect would succeed and be
  // noticed in the reply too.
  server_.server().route("GET", "/elsewhere", scripted_reply::json(200, {{"auth_mode", "hub"}}));
  EXPECT_EQ(text_of(probe(server_.url())), not_a_server);
  EXPECT_TRUE(server_.server().requests_to("/elsewhere").empty());
}

TEST_F(server_probe, a_body_cut_off_by_the_time_limit_or_the_size_cap_is_no_server) {
  scripted_reply stalled = scripted_reply::json(200, {{"auth_mode", "hub"}});
  // The head arrives but the body stops after a few bytes. This gives the not-a-server text, while
  // a missing head gives the no-connection text.
  stalled.stall_after = 4;
  server_.server().route("GET", "/api/auth/mode", stalled);
  EXPECT_EQ(text_of(probe(server_.url())), not_a_server);

  // Past the body cap, in pieces so that the head goes first; on a real-time clock, so that the
  // head arrives in time on a slow machine (the body is cut by the cap or the time limit: no server).
  scripted_reply huge = scripted_reply::text(200, "", "application/json");
  // Put together, the pieces form a valid object with auth_mode "hub", so the refusal can come
  // only from the body being cut short.
  huge.chunks = {R"({"auth_mode":"hub","pad":")"};
  for (std::size_t sent = 0; sent <= tovane::net::default_body_limit; sent += 1024 * 1024)
    huge.chunks.push_back(std::string(1024 * 1024, 'x'));
  huge.chunks.push_back(R"("})");
  server_.server().route("GET", "/api/auth/mode", huge);
  kit::test_app real_time;
  EXPECT_EQ(text_of(kit::run_sync(real_time.executor(), probe_server(real_time, server_.url()))), not_a_server);
}

TEST_F(server_probe, bad_addresses_are_refused_before_anything_is_sent) {
  const std::string host_port = server_.url().substr(8);
  struct row {
    std::string url, expected;
  };
  const std::vector<row> rows = {
      {"http://" + host_port, "Alleen https:// is toegestaan voor een Tovane Server."},
      {"https://user@" + host_port, "Geen geldig adres."},
      {"https://127.0.0.1 :1/", "Geen geldig adres."},
      {"", "Geen geldig adres."},
      {"https:///api", "Geen geldig adres."},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.url);
    EXPECT_EQ(text_of(probe(r.url)), r.expected);
  }
  // Refused addresses must not even lead to a TLS connection.
  EXPECT_EQ(server_.server().connections(), 0u);
}

TEST_F(server_probe, no_answer_reads_geen_verbinding_with_the_base_address_and_the_clients_text) {
  // A port that nothing listens on.
  unsigned short closed = 0;
  {
    // Port 0 lets the system choose a free port. The acceptor is closed at the end of this block,
    // so the number stays known while nothing listens on it.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closed = a.local_endpoint().port();
  }
  const std::string refused = "https://127.0.0.1:" + std::to_string(closed);
  kit::loopback_server plain;  // speaks HTTP, not TLS
  scripted_reply silent = scripted_reply::json(200, {{"auth_mode", "hub"}});
  // The 6 s limit takes 0.6 s on the fast clock, so this answer, due after 1.6 s, comes too late.
  silent.delay = std::chrono::duration_cast<std::chrono::milliseconds>(app_.clock().real(6s)) + 1s;
  kit::fake_team_server slow;
  slow.server().route("GET", "/api/auth/mode", silent);
  // A refused connection, a failed TLS handshake and a timeout before the head all give the same
  // text. The typed "/path/" must be gone from both addresses in it.
  for (const std::string& base : {refused, "https://127.0.0.1:" + std::to_string(plain.port()), slow.url()}) {
    SCOPED_TRACE(base);
    EXPECT_EQ(text_of(probe(base + "/path/")),
              "Geen verbinding met " + base + ": error sending request for url (" + base + "/api/auth/mode)");
  }
}

TEST_F(server_probe, two_probes_at_once_each_answer_their_own_servers_fingerprint) {
  kit::fake_team_server other;
  scripted_reply held = scripted_reply::json(200, {{"auth_mode", "hub"}});
  // Long enough for the two probes to overlap, yet within the 0.6 s that the limit lasts here.
  held.delay = 300ms;
  server_.server().route("GET", "/api/auth/mode", held);
  other.server().route("GET", "/api/auth/mode", held);
  // Both probes are started before either future is waited on; calling get in between would run
  // them one after the other.
  auto first = boost::asio::co_spawn(app_.executor(), kit::into_optional(probe_server(app_, server_.url())),
                                     boost::asio::use_future);
  auto second = boost::asio::co_spawn(app_.executor(), kit::into_optional(probe_server(app_, other.url())),
                                      boost::asio::use_future);
  EXPECT_EQ(text_of(*first.get()), expected_reply(server_));
  EXPECT_EQ(text_of(*second.get()), expected_reply(other));
  // With equal pins, a fingerprint mixed up between the two probes could go unnoticed.
  EXPECT_NE(server_.pin(), other.pin());
}

}  // namespace
}  // namespace tovane::hub
