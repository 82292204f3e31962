/*
 * Checks the loopback listener that receives the browser's redirect at the end of a sign-in. The
 * judging tests feed request text straight to judge_request and compare the reply bytes. The
 * fixture then drives the real listener: the wait runs on the app's runtime while the test's
 * thread plays the browser over blocking sockets. A refused request leaves the wait running,
 * whereas a code or a cancellation with the right state ends it and closes the port. In each
 * listener test open() comes before wait(), since wait() moves the listener away.
 */
#include "hub/oidc/callback_listener.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "app/test_app.hpp"
#include "hub/oidc/callback_judging.hpp"
#include "net/run_sync.hpp"

namespace tovane::hub::oidc {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using kind = callback_outcome::kind;

const std::string state = "abcdefghijklmnopqrstuvwx";  // 24 characters, as the sign-in draws it

// The code, or the failure's text.
std::string text_of(const result<std::string>& r) { return r ? *r : "failed: " + r.error(); }

// The shortest request with a complete head: a request line, no headers and the blank line.
std::string redirect(std::string_view query) {
  return "GET /oidc/callback?" + std::string(query) + " HTTP/1.1\r\n\r\n";
}

TEST(callback_judging, decides_each_request_by_its_request_line) {
  const callback_outcome code_x{kind::code, "x", 0};
  const callback_outcome cancelled{kind::cancelled, {}, 0};
  // Refusals carry just a status; the text field stays empty.
  const auto status = [](unsigned s) { return callback_outcome{kind::status, {}, s}; };
  struct row {
    std::string request;
    callback_outcome expected;
  };
  // The state is checked before the error or the code is believed, and of repeated states the last
  // one counts. A code may have 1 to 512 characters after decoding: 510 letters and %41 are 513
  // characters on the wire but 511 decoded, so they pass. The method is judged before the path, so
  // HEAD on the right path gets 405 and not 400. Dot segments and backslashes in the path are
  // resolved, but %63 is not decoded to c, and case matters.
  const std::string good = "state=" + state;
  // clang-format off
  const std::vector<row> rows = {
      {redirect("code=x&" + good), code_x},
      {"GET /oidc/callback?code=x&" + good, code_x},  // no blank line: judged when the peer closes
      {"GET\t/oidc/callback?code=x&" + good + "\u00a0HTTP/1.1\r\nHost: evil.example\r\nOrigin: https://evil.example\r\n\r\n",
       code_x},
      {"  GET /oidc/callback?code=x&" + good + "\r\n", code_x},
      {redirect(good + "&code=a+b%2Bc"), {kind::code, "a b+c", 0}},
      {redirect(good + "&code=%FF"), {kind::code, "\uFFFD", 0}},
      {redirect(good + "&code=" + std::string(512, 'c')), {kind::code, std::string(512, 'c'), 0}},
      {redirect(good + "&code=" + std::string(510, 'c') + "%41"), {kind::code, std::string(510, 'c') + "A", 0}},
      {redirect(good + "&code=" + std::string(513, 'c')), status(400)},
      {redirect(good + "&code="), status(400)},
      {redirect(good), status(400)},
      {redirect("code=x"), status(400)},
      {redirect("code=x&state=" + state.substr(1)), status(400)},
      {redirect("code=x&state=" + state.substr(0, 23) + "y"), status(400)},
      {redirect("code=x&" + good + "&state=wrong"), status(400)},
      {redirect("code=x&state=wrong&" + good), code_x},
      {redirect("error=access_denied&state=wrong"), status(400)},
      {redirect("error=access_denied&" + good), cancelled},
      {redirect("error&code=x&" + good), cancelled},
      {redirect("code=x&" + good).replace(0, 3, "POST"), status(405)},
      {redirect("code=x&" + good).replace(0, 3, "HEAD"), status(405)},
      {redirect("code=x&" + good).replace(0, 3, "get"), status(405)},
      {"GET http://127.0.0.1/oidc/callback?code=x&" + good + " HTTP/1.1\r\n\r\n", status(405)},
      {"GET\r\n\r\n", status(405)},
      {"", status(405)},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", status(404)},
      {"GET /oidc/callback/?code=x&" + good + " HTTP/1.1\r\n\r\n", status(404)},
      {"GET /OIDC/callback?code=x&" + good + " HTTP/1.1\r\n\r\n", status(404)},
      {"GET /oidc/%63allback?code=x&" + good + " HTTP/1.1\r\n\r\n", status(404)},
      {"GET //evil.example/oidc/callback?code=x&" + good + " HTTP/1.1\r\n\r\n", status(404)},
      {"GET /oidc/./callback?code=x&" + good + " HTTP/1.1\r\n\r\n", code_x},
      {"GET /x/../oidc/callback?code=x&" + good + " HTTP/1.1\r\n\r\n", code_x},
      {"GET /oidc\\callback?code=x&" + good + " HTTP/1.1\r\n\r\n", code_x},
      {"GET /oidc/callback#?code=x&" + good + " HTTP/1.1\r\n\r\n", status(400)},
      {"GET /:99999/x HTTP/1.1\r\n\r\n", status(404)},
      {"GET /oidc/callback?code=x&" + good + " HTTP/1.1\r\nGET /other\r\n\r\n", code_x},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n" + redirect("code=x&" + good), status(404)},
  };
  // clang-format on
  for (const auto& r : rows) {
    // Some requests hold a code of over 500 characters, so the trace shows only the start.
    SCOPED_TRACE(r.request.substr(0, 80));
    EXPECT_EQ(judge_request(r.request, state), r.expected);
  }
}

TEST(callback_judging, the_replies_are_exact) {
  const std::string page =
      "<!doctype html><meta charset=utf-8><title>Tovane</title><body style=\"font:16px system-ui;max-width:28em;"
      "margin:20vh auto;padding:0 1em\"><h1 style=\"font-size:1.3em\">Je bent aangemeld</h1><p>Je kunt dit venster "
      "sluiten en teruggaan naar Tovane.</p>";
  // Ties the page literal to the Content-Length of 246 written out below; a change of the page has
  // to change both.
  ASSERT_EQ(page.size(), 246u);
  EXPECT_EQ(reply_bytes({kind::code, "x", 0}),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
            "Connection: close\r\nContent-Length: 246\r\n\r\n" +
                page);
  // The 43 in the header is the length of the sentence that follows it.
  EXPECT_EQ(reply_bytes({kind::cancelled, {}, 0}),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: 43\r\n"
            "\r\nInloggen is geannuleerd. Sluit dit venster.");
  // The three refusals share one reason phrase and have no body, so a page that provokes one
  // learns the status and nothing else.
  for (const unsigned s : {400u, 404u, 405u})
    EXPECT_EQ(reply_bytes({kind::status, {}, s}),
              "HTTP/1.1 " + std::to_string(s) + " Nee\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
}

// A browser stand-in: raw sockets on the test's thread.
class callback_listener_test : public ::testing::Test {
 protected:
  // Sets the port as well as the listener, because the port is still needed for connecting after
  // wait() has taken the listener. Calling it again replaces both.
  void open() {
    auto opened = open_callback_listener(app_.executor());
    ASSERT_TRUE(opened) << opened.error();
    port_ = opened->port;
    listener_.emplace(std::move(*opened));
  }
  // Starts the wait on the app's runtime.
  std::future<std::optional<result<std::string>>> wait(std::chrono::seconds limit = 300s) {
    // The optional is only a wrapper for the future, which is why callers write *done.get(). The
    // listener is moved from here, so a second wait needs another open(). On the fixture's clock
    // the default 300 seconds pass in 30.
    return asio::co_spawn(app_.executor(),
                          kit::into_optional(wait_for_callback(std::move(*listener_), state, limit, app_.clock())),
                          asio::use_future);
  }
  // Succeeds as soon as the port is listening, even before wait() has been called: the system
  // queues the connection until it is accepted.
  tcp::socket connect() {
    tcp::socket s(io_);
    s.connect({asio::ip::address_v4::loopback(), port_});
    return s;
  }
  // Everything the listener sends until it closes.
  static std::string read_all(tcp::socket& s) {
    // Reading ends with an error in the normal case too, as end of stream is reported that way.
    // The code is dropped, so an orderly close and a reset both give the bytes received up to
    // then.
    std::string out;
    boost::system::error_code ec;
    asio::read(s, asio::dynamic_buffer(out), ec);
    return out;
  }
  // Blocks until the listener closes the connection, so a wait has to be running.
  std::string exchange(std::string_view request) {
    auto s = connect();
    asio::write(s, asio::buffer(request));
    return read_all(s);
  }
  // A listening port would queue the connection without an error, so refusal shows that nobody
  // listens there any more.
  bool refused() {
    tcp::socket s(io_);
    boost::system::error_code ec;
    s.connect({asio::ip::address_v4::loopback(), port_}, ec);
    return ec == asio::error::connection_refused;
  }
  // Built with the same reply_bytes that has its exact text pinned above.
  static std::string status_reply(unsigned s) { return reply_bytes({kind::status, {}, s}); }

  // A faster clock: the 5-second head limit lasts 0.5 s.
  kit::test_app app_{10.0};
  // Serves blocking calls on the test's thread and is never run.
  asio::io_context io_;
  // Declared after app_, so it is destroyed before the runtime whose executor it was opened on.
  std::optional<callback_listener> listener_;
  std::uint16_t port_ = 0;
};

TEST_F(callback_listener_test, refusals_keep_the_wait_going_until_a_code_and_then_the_port_is_closed) {
  open();
  auto done = wait();
  EXPECT_EQ(exchange("GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), status_reply(404));
  EXPECT_EQ(exchange(redirect("code=x&state=wrong")), status_reply(400));
  EXPECT_EQ(exchange(redirect("error=access_denied&state=guess")), status_reply(400));
  EXPECT_EQ(exchange("\xff\xfe GET /\r\n\r\n"), "") << "bytes that are not UTF-8 get no reply";
  // A pipelined second request on one connection is not read.
  EXPECT_EQ(exchange("POST /oidc/callback HTTP/1.1\r\n\r\n" + redirect("code=late&state=" + state)), status_reply(405));
  // Five connections have been handled by now, and none of them may have completed the future.
  EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
  // The comparison uses another code on purpose: the page is the same whichever code arrived, so
  // the code is not echoed to the browser.
  EXPECT_EQ(exchange(redirect("code=the-code&state=" + state)), reply_bytes({kind::code, "x", 0}));
  const auto code = *done.get();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, "the-code");
  // Checked after get(), so the port has to be closed by the time the result is delivered.
  EXPECT_TRUE(refused());
}

TEST_F(callback_listener_test, a_cancellation_ends_the_wait_and_closes_the_port) {
  open();
  auto done = wait();
  EXPECT_EQ(exchange(redirect("error=access_denied&state=" + state)), reply_bytes({kind::cancelled, {}, 0}));
  const auto outcome = *done.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Inloggen is geannuleerd.");
  EXPECT_TRUE(refused());
}

TEST_F(callback_listener_test, of_two_queued_redirects_the_first_decides) {
  open();
  // Both connections are made and written before the wait starts, so their order in the system's
  // queue is settled and does not depend on thread timing.
  auto first = connect();
  asio::write(first, asio::buffer(redirect("code=one&state=" + state)));
  auto second = connect();
  asio::write(second, asio::buffer(redirect("code=two&state=" + state)));
  auto done = wait();
  EXPECT_EQ(text_of(*done.get()), "one");
  EXPECT_EQ(read_all(first), reply_bytes({kind::code, "x", 0}));
  EXPECT_EQ(read_all(second), "") << "the queued connection is dropped unanswered";
  EXPECT_TRUE(refused());
}

TEST_F(callback_listener_test, the_deadline_ends_an_idle_wait_but_a_pending_connection_is_still_served) {
  open();
  auto pending = connect();
  asio::write(pending, asio::buffer(redirect("code=in-time&state=" + state)));
  // With a limit of zero the deadline has passed at once. The code still arrives, so a connection
  // already in the queue takes precedence over the deadline.
  auto late = wait(0s);
  EXPECT_EQ(text_of(*late.get()), "in-time");

  open();
  // One second on the fast clock is about 0.1 s of real time, and nobody connects during it.
  auto idle = wait(1s);
  const auto outcome = *idle.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Het inloggen duurde te lang. Probeer het opnieuw.");
  EXPECT_TRUE(refused());
}

TEST_F(callback_listener_test, a_slow_or_silent_head_is_cut_at_its_time_and_the_next_connection_is_served) {
  open();
  auto done = wait();
  // Silent: judged on nothing, so 405.
  EXPECT_EQ(exchange(""), status_reply(405));
  // One byte at a time: the reply arrives before the sender is done, and the redirect queued behind it is served.
  auto slow = connect();
  // Connected after slow, so it is not served until slow has been answered.
  auto queued = connect();
  asio::write(queued, asio::buffer(redirect("code=behind&state=" + state)));
  // A head that never ends and stays under the size limit: only the head's time can answer it, on any load.
  std::string trickle = "POST /oidc/callback?padding=";
  // POST makes the outcome independent of how much arrives: P, POS or POST /oidc are each
  // something other than GET and get 405. One byte less than the limit keeps the size rule from
  // ending the head first.
  trickle.resize(request_head_limit - 1, 'p');
  std::size_t sent = 0;
  // Available bytes mean the reply has come. With 50 ms between bytes and 0.5 s for the head, that
  // is after roughly ten of them. A limit that started anew with each byte would never expire
  // here.
  for (; sent < trickle.size() && slow.available() == 0; ++sent) {
    boost::system::error_code ec;
    asio::write(slow, asio::buffer(trickle.data() + sent, 1), ec);
    // A write error means the listener has already closed its side, which ends the trickle as
    // well.
    if (ec) break;
    std::this_thread::sleep_for(50ms);
  }
  // Shows that the listener answered before the sender ran out of bytes.
  EXPECT_LT(sent, trickle.size());
  EXPECT_EQ(read_all(slow), status_reply(405));
  EXPECT_EQ(text_of(*done.get()), "behind");
  EXPECT_EQ(read_all(queued), reply_bytes({kind::code, "x", 0}));
}

TEST_F(callback_listener_test, an_oversized_head_is_judged_on_its_start_and_the_next_connection_is_served) {
  open();
  auto done = wait();
  // The first head hides a valid code and state behind 20 KB of padding, the second has a harmless
  // line and a 100 KB header.
  for (const std::string& big : {"GET /oidc/callback?pad=" + std::string(20 * 1024, 'a') + "&code=x&state=" + state,
                                 "GET / HTTP/1.1\r\nX: " + std::string(100 * 1024, 'h') + "\r\n\r\n"}) {
    auto s = connect();
    boost::system::error_code ec;
    // The listener may close while this is still sending, so an error is expected. The resulting
    // reset can also discard the reply, which is why an empty one is accepted below.
    asio::write(s, asio::buffer(big), ec);
    const std::string reply = read_all(s);
    // The 20 KB request line is cut inside the padding, before its state; neither is accepted.
    EXPECT_TRUE(reply.empty() || reply.starts_with("HTTP/1.1 4")) << reply.substr(0, 40);
  }
  // Neither head may have ended the wait, the one with the valid state at its far end included.
  EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(exchange(redirect("code=next&state=" + state)), reply_bytes({kind::code, "x", 0}));
  EXPECT_EQ(text_of(*done.get()), "next");
}

TEST_F(callback_listener_test, reading_takes_at_most_the_head_limit_and_one_more_read) {
  tcp::acceptor acceptor(io_, {asio::ip::address_v4::loopback(), 0});
  tcp::socket client(io_);
  client.connect(acceptor.local_endpoint());
  // Lives on the app's executor because read_request runs there, while the client end stays with
  // the test's thread.
  tcp::socket server(app_.executor());
  acceptor.accept(server);
  const std::string flood(20 * 1024, 'a');
  // Nobody reads yet, so this blocking write relies on the socket buffers to hold the 20 KB.
  asio::write(client, asio::buffer(flood));
  const auto head = kit::run_sync(app_.executor(), read_request(server, app_.clock()));
  ASSERT_TRUE(head);
  EXPECT_GE(head->size(), request_head_limit);
  // A read starts only while fewer bytes than the limit are there, so the last one starts at limit
  // - 1 at most and adds at most one read size.
  EXPECT_LE(head->size(), request_head_limit + request_read_size - 1);
  EXPECT_EQ(*head, flood.substr(0, head->size()));
}

}  // namespace
}  // namespace tovane::hub::oidc
