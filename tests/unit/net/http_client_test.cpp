/*
 * Runs the HTTP client against servers on the loopback address that answer from a script, and
 * checks both what the client reports and what the server saw. Three ways of reading are compared:
 * fetch gives a whole response or one error, fetch_reply keeps the status when the body fails and
 * puts the failure in body_error, and fetch_stream hands over the body in pieces. Routes are set
 * before the request goes out, and the server's log is read afterwards. Other parts capture raw
 * request bytes, race deadlines against replies on several threads, check TLS trust and host
 * names, and measure how much of an oversized body is taken.
 */
#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <array>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "net/loopback_server.hpp"
#include "net/test_certificate.hpp"
#include "net/url.hpp"
#include "net/run_sync.hpp"
#include "common/wait_for.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;
using kit::loopback_server;
using kit::scripted_reply;

// Each test gets a new fixture, so the server's log and connection count start empty.
class http_client : public ::testing::Test {
 protected:
  // A failure in the body replaces the whole response here, and the status is lost with it.
  result<net::http_response> fetch(net::http_request request) {
    return kit::run_sync(io_, net::fetch(io_.get_executor(), std::move(request)));
  }
  // Fails only when no head arrived; a later failure is reported inside the reply, next to the
  // status.
  result<net::http_reply> fetch_reply(net::http_request request) {
    return kit::run_sync(io_, net::fetch_reply(io_.get_executor(), std::move(request)));
  }
  // The 10 s deadline makes a stuck exchange fail instead of holding up the run.
  static net::http_request get(std::string url) {
    net::http_request r;
    r.url = std::move(url);
    r.timeout = 10s;
    return r;
  }

  boost::asio::io_context io_;
  loopback_server server_;
};

// The acceptor closes on return, so a later connect to this port is refused as long as nobody else
// has taken the port meanwhile.
unsigned short refused_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

TEST_F(http_client, get_reads_status_headers_and_body_and_sends_host) {
  server_.route("GET", "/api/health", scripted_reply::json(200, {{"status", "ok"}}));
  auto r = fetch(get(server_.url("/api/health?x=1")));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200u);
  EXPECT_EQ(r->reason, "OK");
  EXPECT_EQ(r->header("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(r->body, R"({"status":"ok"})");
  const auto log = server_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  // The route was registered without the query, so the server matches on the path while its log
  // keeps the whole target.
  EXPECT_EQ(log[0].target, "/api/health?x=1");
  // The port belongs in Host because it is not the default for http.
  EXPECT_EQ(log[0].header("host").value_or(""), "127.0.0.1:" + std::to_string(server_.port()));
}

TEST_F(http_client, interim_heads_before_the_final_answer_are_skipped) {
  scripted_reply interim;
  // Three heads in one stream: 103 and 100 are interim, and 201 is the answer the client must
  // report.
  interim.raw =
      "HTTP/1.1 103 Early Hints\r\nlink: </a.css>\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n"
      "HTTP/1.1 201 Created\r\ncontent-length: 2\r\n\r\nok";
  server_.route("GET", "/interim", interim);
  auto whole = fetch(get(server_.url("/interim")));
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->status, 201u);
  EXPECT_EQ(whole->body, "ok");
  // The link field came with the 103 head and must not leak into the final response.
  EXPECT_EQ(whole->header("link"), std::nullopt);
  auto reply = fetch_reply(get(server_.url("/interim")));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->response.status, 201u);
  EXPECT_EQ(reply->response.body, "ok");
}

TEST(http_token, only_ascii_letters_digits_and_the_token_marks_make_a_token) {
  std::string allowed;
  // Tries each of the 256 byte values as a one-character name. Accepted ones are collected in
  // numeric order, which is why the expected text is in ASCII order.
  for (int c = 0; c < 256; ++c)
    if (net::is_http_token(std::string(1, static_cast<char>(c)))) allowed.push_back(static_cast<char>(c));
  EXPECT_EQ(allowed, "!#$%&'*+-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ^_`abcdefghijklmnopqrstuvwxyz|~");
  EXPECT_TRUE(net::is_http_token("x-tovane-client"));
  EXPECT_FALSE(net::is_http_token(""));
  EXPECT_FALSE(net::is_http_token("bad name"));
  EXPECT_FALSE(net::is_http_token("caf\xc3\xa9"));
}

TEST_F(http_client, post_sends_compact_json_and_repeated_headers_in_order) {
  server_.route("POST", "/echo", scripted_reply::text(201, "made"));
  auto request = get(server_.url("/echo"));
  request.method = "POST";
  // Keys go out in the order given, "b" before "a", and without spaces; the call also sets the
  // content type checked below.
  request.json_body({{"b", 1}, {"a", "é"}});
  // Adding a name a second time appends another field and does not replace the first.
  request.add_header("x-two", "1").add_header("x-two", "2");
  auto r = fetch(request);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 201u);
  const auto log = server_.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].body, "{\"b\":1,\"a\":\"é\"}");
  EXPECT_EQ(log[0].header("content-type").value_or(""), "application/json");
  EXPECT_EQ(log[0].header_count("x-two"), 2u);
}

// A 404 is a successful fetch: the result holds an error only when no whole response could be
// read.
TEST_F(http_client, any_status_is_a_reply_and_error_statuses_keep_their_body) {
  server_.route("GET", "/missing", scripted_reply::json(404, {{"error", "nope"}}));
  auto r = fetch(get(server_.url("/missing")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404u);
  EXPECT_EQ(r->body, R"({"error":"nope"})");
}

TEST_F(http_client, failures_to_get_a_reply_read_error_sending_request_with_the_url) {
  // The lambda is called on the spot, so the script can be filled in field by field inside the
  // argument.
  server_.route("GET", "/close", [] {
    scripted_reply r;
    r.close_without_reply = true;
    return r;
  }());
  server_.route("GET", "/slow", [] {
    scripted_reply r = scripted_reply::text(200, "late");
    r.delay = 5s;
    return r;
  }());
  struct row {
    const char* name;
    std::string url;
    std::optional<net::duration> timeout;
  };
  const std::string refused = "http://127.0.0.1:" + std::to_string(refused_port()) + "/x";
  // Three causes, one message: no connection, a close before the head, and a deadline of 300 ms
  // against a reply held back for 5 s.
  const std::vector<row> rows = {
      {"refused", refused, 10s},
      {"closed without reply", server_.url("/close"), 10s},
      {"no head before the deadline", server_.url("/slow"), 300ms},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto request = get(r.url);
    request.timeout = r.timeout;
    auto answer = fetch(request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "error sending request for url (" + r.url + ")");
    // Without a head there is no status to keep, so fetch_reply fails as well, with the same text.
    auto reply = fetch_reply(request);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), answer.error());
  }
}

TEST_F(http_client, a_deadline_in_the_middle_of_the_body_is_told_apart_from_no_reply) {
  scripted_reply stalled = scripted_reply::json(500, {{"error", "x"}});
  // The server sends the head and three bytes of the body, then goes quiet, so the deadline
  // strikes inside the body.
  stalled.stall_after = 3;
  server_.route("GET", "/stall", stalled);
  auto request = get(server_.url("/stall"));
  request.timeout = 300ms;

  auto whole = fetch(request);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error(), "error decoding response body for url (" + server_.url("/stall") + ")");

  auto reply = fetch_reply(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->response.status, 500u);
  // The three bytes that did arrive are discarded: a failed body reads as empty, not as partial.
  EXPECT_EQ(reply->response.body, "");
  EXPECT_EQ(reply->body_error.value_or(""), whole.error());
}

TEST_F(http_client, a_body_that_breaks_off_is_a_body_failure_after_the_head) {
  scripted_reply partial = scripted_reply::text(200, "0123456789");
  // Ten bytes are announced and four arrive before the connection ends. In the chunked case below,
  // no length shows what is absent; it is the break-off itself that marks the body as incomplete.
  partial.stall_after = 4;
  partial.break_off = true;
  scripted_reply chunks;
  chunks.chunks = {"a", "b"};
  chunks.break_off = true;
  server_.route("GET", "/partial", partial);
  server_.route("GET", "/chunks", chunks);
  for (const char* path : {"/partial", "/chunks"}) {
    SCOPED_TRACE(path);
    auto reply = fetch_reply(get(server_.url(path)));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->response.status, 200u);
    EXPECT_EQ(reply->body_error.value_or(""), "error decoding response body for url (" + server_.url(path) + ")");
  }
}

TEST_F(http_client, a_body_past_the_limit_fails_as_cut_off_in_whole_body_reads) {
  const std::string body(70 * 1024, 'x');
  server_.route("GET", "/big", scripted_reply::text(200, body));
  const std::string cut_off = "error decoding response body for url (" + server_.url("/big") + ")";
  // The body is 71680 bytes. The limits are 71680, which fits since the limit is inclusive, 71679,
  // which is one byte short, and 10.
  for (const std::size_t limit : {body.size(), body.size() - 1, std::size_t{10}}) {
    SCOPED_TRACE(limit);
    auto request = get(server_.url("/big"));
    request.body_limit = limit;
    const bool fits = limit >= body.size();
    auto whole = fetch(request);
    auto reply = fetch_reply(request);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->response.status, 200u);
    if (fits) {
      ASSERT_TRUE(whole) << whole.error();
      EXPECT_EQ(whole->body, body);
      EXPECT_EQ(reply->response.body, body);
      EXPECT_FALSE(reply->body_error);
    } else {
      ASSERT_FALSE(whole);
      EXPECT_EQ(whole.error(), cut_off);
      // body_error is an optional, so this also checks that it is set.
      EXPECT_EQ(reply->body_error, cut_off);
      EXPECT_EQ(reply->response.body, "");
    }
  }
}

// A body announced past the default limit is cut off before any of it is read, so its later
// break-off is never seen; one within the limit fails by its break-off. Through a redirect the two
// texts differ: the cut-off names the URL asked for, the break-off the URL that answered.
TEST_F(http_client, the_first_of_cut_off_and_break_off_is_what_whole_body_reads_report) {
  // One byte more than the default limit allows, as no body_limit is set on the request below.
  scripted_reply too_long = scripted_reply::text(200, std::string(net::default_body_limit + 1, 'x'));
  too_long.stall_after = 1024;
  too_long.break_off = true;
  scripted_reply within = scripted_reply::text(200, std::string(2048, 'x'));
  within.stall_after = 1024;
  within.break_off = true;
  server_.route("GET", "/to-long", scripted_reply::redirect(302, "/long"));
  server_.route("GET", "/long", too_long);
  server_.route("GET", "/to-within", scripted_reply::redirect(302, "/within"));
  server_.route("GET", "/within", within);
  const struct {
    const char* path;
    // The URL expected in the message: the one asked for in the first row, the redirect's target
    // in the second.
    std::string named;
  } rows[] = {{"/to-long", server_.url("/to-long")}, {"/to-within", server_.url("/within")}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    auto request = get(server_.url(row.path));
    // One hop is enough for both rows; with none allowed, the 302 itself would be the answer.
    request.max_redirects = 1;
    const std::string failure = "error decoding response body for url (" + row.named + ")";
    auto whole = fetch(request);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error(), failure);
    auto reply = fetch_reply(request);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->response.status, 200u);
    EXPECT_EQ(reply->body_error, failure);
    EXPECT_EQ(reply->response.body, "");
  }
}

TEST_F(http_client, read_timeout_limits_each_piece_but_not_the_whole_download) {
  scripted_reply slow;
  slow.chunks = {"a", "b", "c", "d"};
  slow.chunk_delay = 100ms;
  server_.route("GET", "/pieces", slow);
  auto request = get(server_.url("/pieces"));
  // Removes the overall deadline, leaving read_timeout as the only limit; the pieces come about
  // 100 ms apart, well within its 2 s.
  request.timeout.reset();
  request.read_timeout = 2s;
  auto r = fetch(request);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "abcd");
}

TEST_F(http_client, streams_chunked_bodies_piece_by_piece_and_can_stop) {
  scripted_reply streamed;
  streamed.chunks = {"{\"a\":1}\n", "{\"b\":2}\n", "{\"c\":3}\n"};
  streamed.chunk_delay = 20ms;
  server_.route("GET", "/stream", streamed);

  std::vector<std::string> pieces;
  unsigned status = 0;
  // The first callback sees the head before any body, the second gets the pieces; both return true
  // to carry on.
  auto all = kit::run_sync(io_, net::fetch_stream(
                                    io_.get_executor(), get(server_.url("/stream")),
                                    [&](const net::http_response& head) {
                                      status = head.status;
                                      return true;
                                    },
                                    [&](std::string_view piece) {
                                      pieces.emplace_back(piece);
                                      return true;
                                    }));
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(status, 200u);
  // Joined before comparing, because pieces need not line up with the chunks the server wrote.
  std::string joined;
  for (const auto& p : pieces) joined += p;
  EXPECT_EQ(joined, "{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n");

  std::string first;
  // The head callback may be null. Returning false from the other one stops the stream after the
  // first piece, and that counts as success and not as a failed transfer.
  auto stopped = kit::run_sync(
      io_, net::fetch_stream(io_.get_executor(), get(server_.url("/stream")), nullptr, [&](std::string_view piece) {
        first += piece;
        return false;
      }));
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(first, "{\"a\":1}\n");
}

TEST_F(http_client, a_body_delimited_by_close_is_read_to_its_end) {
  scripted_reply r = scripted_reply::text(200, "until the end");
  // Nothing states the length, so the server's close is the normal end of the body and not a
  // break-off as in the tests above.
  r.close_delimited = true;
  server_.route("GET", "/eof", r);
  auto answer = fetch(get(server_.url("/eof")));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->body, "until the end");
}

TEST_F(http_client, redirects_are_followed_only_when_asked_and_up_to_the_limit) {
  server_.route("GET", "/final", scripted_reply::text(200, "here"));
  server_.route("GET", "/hop", scripted_reply::redirect(302, "/final"));
  server_.route("GET", "/loop", scripted_reply::redirect(307, "/loop"));
  // This Location is a full URL while /hop gives only a path, so both forms are followed here.
  server_.route("POST", "/see-other", scripted_reply::redirect(303, server_.url("/final")));

  // With max_redirects left alone nothing is followed, and the 302 comes back with its Location
  // for the caller to handle.
  auto plain = fetch(get(server_.url("/hop")));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 302u);
  EXPECT_EQ(plain->header("location").value_or(""), "/final");

  auto follow = get(server_.url("/hop"));
  follow.max_redirects = 10;
  auto followed = fetch(follow);
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(followed->body, "here");

  auto post = get(server_.url("/see-other"));
  post.method = "POST";
  post.body = "x";
  post.max_redirects = 1;
  auto after_post = fetch(post);
  ASSERT_TRUE(after_post) << after_post.error();
  // A 303 turns the follow-up of a POST into a GET.
  EXPECT_EQ(server_.requests().back().method, "GET");

  auto looping = get(server_.url("/loop"));
  looping.max_redirects = 3;
  auto loop = fetch(looping);
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error(), "error following redirect for url (" + server_.url("/loop") + ")");
  // The first request plus three followed redirects make four; the fourth answer redirects again,
  // passes the limit and becomes the error.
  EXPECT_EQ(server_.requests_to("/loop").size(), 4u);
}

TEST_F(http_client, construction_faults_fail_as_builder_error_before_connecting) {
  struct row {
    const char* name;
    net::http_request request;
    std::string error;
  };
  auto bad_header = get(server_.url("/x"));
  // A line break inside a value could start a new header line. add_header itself does not report
  // the fault; it surfaces as an error when the request is sent.
  bad_header.add_header("x-tovane-client", "2.1.15/windows/a\nb");
  auto pushed = get(server_.url("/x"));
  // Pushed straight into the list, past add_header, so the fields have to be checked again at
  // sending. The byte 0x7f is the DEL control character.
  pushed.headers.push_back({"x-bad", std::string("a\x7f", 2)});
  auto bad_method = get(server_.url("/x"));
  bad_method.method = "GE T";
  auto pinned_plain = get(server_.url("/x"));
  // A setup with a configure hook is refused over plain http, where the hook would have no
  // handshake to act on. One with only trusted_pem is accepted there, which the test with several
  // threads depends on.
  auto pinning = std::make_shared<net::tls_config>();
  pinning->configure = [](ssl_ctx_st*) -> result<void> { return {}; };
  pinned_plain.tls = pinning;
  const std::vector<row> rows = {
      {"unparsable url", get("not a url"), "builder error"},
      {"other scheme", get("ftp://example.test/file"), "builder error for url (ftp://example.test/file)"},
      {"refused header value", bad_header, "builder error for url (" + server_.url("/x") + ")"},
      {"header pushed directly", pushed, "builder error for url (" + server_.url("/x") + ")"},
      {"bad method", bad_method, "builder error for url (" + server_.url("/x") + ")"},
      {"pinned request over plain http", pinned_plain, "builder error for url (" + server_.url("/x") + ")"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto answer = fetch(r.request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), r.error);
  }
  // No connection at all shows that each fault was found before the client connected.
  EXPECT_EQ(server_.connections(), 0u);
}

TEST_F(http_client, query_bytes_that_browsers_send_unescaped_reach_the_server_byte_for_byte) {
  const std::string target = "/api/x?q={\"a\"|b}^`&r=%7B";
  auto r = fetch(get(server_.url(target)));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].target, target);
  // target already starts with a slash, so the path begins with two, and the parser must keep
  // both.
  const auto parsed = net::parse_http_url("https://h:8443/" + target);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->target, "/" + target);
  // Braces pass in a query but not in a host.
  EXPECT_FALSE(net::parse_http_url("https://h{x}:8443/"));
}

// Takes one connection on 127.0.0.1, keeps every byte of the request until `end` has arrived,
// answers an empty 200 and closes. Stops by itself once it has answered or its listener closes.
class raw_capture {
 public:
  // The listener is open before the thread starts, so port() is valid straight away and a client
  // may connect before accept is called.
  explicit raw_capture(std::string end) : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this, end = std::move(end)] {
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      std::array<char, 4096> piece{};
      // Searches all the bytes so far, so an end mark split over two reads is still found. An
      // error, or 1000 reads, ends the loop too.
      for (int reads = 0; !ec && reads < 1000 && bytes_.find(end) == std::string::npos; ++reads) {
        const std::size_t n = socket.read_some(boost::asio::buffer(piece), ec);
        // On a failed read n is 0 and nothing is added.
        bytes_.append(piece.data(), n);
      }
      boost::asio::write(socket, boost::asio::buffer(std::string_view("HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n")),
                         ec);
      socket.close(ec);
    });
  }
  ~raw_capture() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    if (thread_.joinable()) thread_.join();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  // What arrived; read after the exchange has ended.
  std::string bytes() {
    // Waits until the thread has answered and closed, so bytes_ is not read while it is still
    // being written.
    if (thread_.joinable()) thread_.join();
    return bytes_;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::string bytes_;
  std::thread thread_;
};

TEST(request_bytes, a_whole_body_request_goes_out_as_beast_writes_it) {
  // The mark includes the body, so the capture does not stop at the blank line after the head.
  raw_capture server("\r\n\r\nabc");
  const std::string authority = "127.0.0.1:" + std::to_string(server.port());
  net::http_request request;
  request.method = "POST";
  request.url = "http://" + authority + "/p?q=1";
  request.timeout = 10s;
  request.add_header("x-a", "1").add_header("X-B", "2");
  request.body = "abc";
  boost::asio::io_context io;
  auto reply = kit::run_sync(io, net::fetch(io.get_executor(), std::move(request)));
  ASSERT_TRUE(reply) << reply.error();
  // Pins the exact bytes: Host first, the given fields with their order and case kept, and
  // Content-Length last.
  EXPECT_EQ(server.bytes(),
            "POST /p?q=1 HTTP/1.1\r\nHost: " + authority + "\r\nx-a: 1\r\nX-B: 2\r\nContent-Length: 3\r\n\r\nabc");
}

TEST(request_bytes, a_relayed_request_keeps_its_fields_as_given_and_frames_its_body_in_chunks) {
  // A chunk of size zero and a blank line close a chunked body, so the capture runs to the very
  // end of the request.
  raw_capture server("0\r\n\r\n");
  const std::string authority = "127.0.0.1:" + std::to_string(server.port());
  net::http_request request;
  request.method = "PUT";
  request.url = "http://" + authority + "/up";
  request.timeout = 10s;
  request.add_header("x-a", "1").add_header("X-B", "2").add_header("x-a", "3");
  // Held by a shared pointer, so the lambda still uses up one list after it has been moved. The
  // empty piece in the middle must not become a chunk, because a chunk of size zero would end the
  // body early.
  auto pieces = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"hello", "", "wereld, 16 bytes"});
  net::body_source source = [pieces]() -> boost::asio::awaitable<result<std::optional<std::string>>> {
    // An empty optional tells the client that the body is complete.
    if (pieces->empty()) co_return std::optional<std::string>();
    std::string next = pieces->front();
    pieces->erase(pieces->begin());
    co_return std::optional<std::string>(std::move(next));
  };
  boost::asio::io_context io;
  const auto exchange = [&]() -> boost::asio::awaitable<std::string> {
    // The body is pulled from source while the exchange opens, and the call yields the response's
    // head with a reader for its body.
    auto response = co_await net::open_exchange(std::move(request), std::move(source));
    if (!response) co_return response.error();
    // Reads the response to its end: a failed result stops the loop, and an empty optional inside
    // a good result means there is no more.
    while (auto piece = co_await response->body->next())
      if (!*piece) break;
    // The status is returned as text so that a failure can come back through the same string and
    // show its message in the comparison.
    co_return std::to_string(response->head.status);
  };
  EXPECT_EQ(kit::run_sync(io, exchange()), "200");
  // Chunk sizes are in hex, so the piece of 16 bytes is announced as 10. The added host and
  // transfer-encoding names are in lower case here, unlike those fetch writes.
  EXPECT_EQ(server.bytes(), "PUT /up HTTP/1.1\r\nhost: " + authority +
                                "\r\nx-a: 1\r\nX-B: 2\r\nx-a: 3\r\ntransfer-encoding: chunked\r\n\r\n"
                                "5\r\nhello\r\n10\r\nwereld, 16 bytes\r\n0\r\n\r\n");
}

// Works on the text without full validation: brackets are stripped, an unclosed one is tolerated
// and letter case is kept. Without a scheme or with an empty host there is no result.
TEST(url_helpers, url_host_takes_the_host_out_of_an_address) {
  struct row {
    const char* url;
    std::optional<std::string> host;
  };
  const row rows[] = {
      {"https://192.168.1.5:8443/api/x", "192.168.1.5"},
      {"https://192.168.1.5", "192.168.1.5"},
      {"https://[fe80::1]:8443/x", "fe80::1"},
      {"https://[fe80::1", "fe80::1"},
      {"192.168.1.5:8443", std::nullopt},
      {"https://:8443", std::nullopt},
      {"https://Host.Example", "Host.Example"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.url);
    EXPECT_EQ(net::url_host(r.url), r.host);
  }
}

// The app's runtime runs tasks on several threads. Deadlines set to fire just as the reply
// arrives must end each request once, with a reply or a failure, whichever came first; the
// sanitizer builds report a time-out that touches the connection while its read completes.
TEST(http_client_threads, deadlines_racing_replies_on_a_runtime_of_several_threads_end_each_request_once) {
  // The options hold a pointer to the certificate, so it is declared before the servers and
  // outlives them.
  const auto certificate = kit::test_certificate::self_signed();
  kit::server_options tls_options;
  tls_options.certificate = &certificate;
  loopback_server plain;
  loopback_server tls(tls_options);
  for (auto* server : {&plain, &tls}) {
    SCOPED_TRACE(server == &plain ? "plain" : "tls");
    scripted_reply late = scripted_reply::text(200, "late");
    late.delay = 20ms;
    server->route("GET", "/late", late);

    boost::asio::io_context io;
    // Keeps io.run() from returning while no request has been queued yet; without it the workers
    // could end at once.
    auto work = boost::asio::make_work_guard(io);
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) workers.emplace_back([&io] { io.run(); });

    constexpr int requests = 120;
    std::vector<std::future<std::optional<result<net::http_response>>>> done;
    for (int i = 0; i < requests; ++i) {
      net::http_request request;
      request.url = server->url("/late");
      // Deadlines run from 10 to 34 ms around the reply's delay of 20 ms: i = 0 gives 10, i = 24
      // gives 34 and i = 25 starts at 10 again. Some strike before the reply, some near it and
      // some after.
      request.timeout = std::chrono::milliseconds(10 + i % 25);
      auto trust = std::make_shared<net::tls_config>();
      trust->trusted_pem = certificate.certificate_pem();
      request.tls = trust;
      done.push_back(boost::asio::co_spawn(io, kit::into_optional(net::fetch(io.get_executor(), request)),
                                           boost::asio::use_future));
    }
    const std::string no_reply = "error sending request for url (" + server->url("/late") + ")";
    const std::string cut_off = "error decoding response body for url (" + server->url("/late") + ")";
    for (auto& d : done) {
      // The long wait turns a request that never finishes into a failure of the test instead of a
      // hang.
      ASSERT_EQ(d.wait_for(60s), std::future_status::ready);
      const auto r = *d.get();
      // Either outcome is right, but a reply must be whole and an error must be one of the two
      // deadline texts.
      if (r)
        EXPECT_EQ(r->body, "late");
      else
        EXPECT_TRUE(r.error() == no_reply || r.error() == cut_off) << r.error();
    }
    // The guard has to go before the joins, since the workers stay in run() as long as it exists.
    work.reset();
    for (auto& t : workers) t.join();
  }
}

}  // namespace
}  // namespace tovane

namespace tovane {
namespace {

TEST(https_client, verifies_the_chain_and_the_host_name_without_a_custom_verifier) {
  boost::asio::io_context io;
  const auto good = kit::test_certificate::self_signed();
  const auto elsewhere = kit::test_certificate::for_host("elsewhere.example");
  struct row {
    const char* name;
    // A reference to one of the certificates above, which outlive the rows.
    const kit::test_certificate& served;
    std::string trusted;
    bool passes;
  };
  // The second row trusts the served certificate, so only the host name can make it fail; the
  // third has the right host and fails on trust alone.
  const std::vector<row> rows = {
      {"trusted and issued for 127.0.0.1", good, good.certificate_pem(), true},
      {"trusted but for another host", elsewhere, elsewhere.certificate_pem(), false},
      {"not trusted", good, "", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    kit::server_options options;
    options.certificate = &r.served;
    kit::loopback_server server(options);
    server.route("GET", "/file", kit::scripted_reply::text(200, "data"));
    net::http_request request;
    request.url = server.url("/file");
    request.timeout = std::chrono::seconds(10);
    auto tls = std::make_shared<net::tls_config>();
    tls->trusted_pem = r.trusted;
    request.tls = tls;
    // The request is passed as a copy, because its url is needed for the message below.
    auto answer = kit::run_sync(io, net::fetch(io.get_executor(), request));
    EXPECT_EQ(answer.has_value(), r.passes);
    if (!r.passes) {
      // A refused handshake happens before a head arrives, so it reads like other failures to get
      // a reply.
      EXPECT_EQ(answer.error(), "error sending request for url (" + request.url + ")");
    }
  }
}

// One setup serves many requests, yet each connection makes a full handshake and checks its own host.
TEST(https_client, a_shared_setup_checks_every_connection_and_resumes_no_session) {
  boost::asio::io_context io;
  const auto good = kit::test_certificate::self_signed();
  const auto elsewhere = kit::test_certificate::for_host("elsewhere.example");
  kit::server_options good_options;
  good_options.certificate = &good;
  kit::loopback_server good_server(good_options);
  good_server.route("GET", "/file", kit::scripted_reply::text(200, "data"));
  kit::server_options elsewhere_options;
  elsewhere_options.certificate = &elsewhere;
  kit::loopback_server elsewhere_server(elsewhere_options);
  elsewhere_server.route("GET", "/file", kit::scripted_reply::text(200, "data"));

  auto tls = std::make_shared<net::tls_config>();
  // Both certificates are trusted, so the refusal by the second server can come only from the host
  // name.
  tls->trusted_pem = good.certificate_pem() + elsewhere.certificate_pem();
  const auto fetch_with_setup = [&](const kit::loopback_server& server) {
    net::http_request request;
    request.url = server.url("/file");
    request.timeout = std::chrono::seconds(10);
    request.tls = tls;
    return kit::run_sync(io, net::fetch(io.get_executor(), request));
  };
  EXPECT_TRUE(fetch_with_setup(good_server));
  // Sits between successful requests to show that a refusal does not spoil the setup, and that an
  // earlier success does not excuse a wrong host.
  EXPECT_FALSE(fetch_with_setup(elsewhere_server));
  EXPECT_TRUE(fetch_with_setup(good_server));
  EXPECT_TRUE(fetch_with_setup(good_server));
  // The client gave up during the handshake, so the request itself was not sent to the wrong host.
  EXPECT_TRUE(elsewhere_server.requests().empty());
  // Three fetches gave three connections: none was kept open and used again.
  EXPECT_EQ(good_server.connections(), 3u);
  EXPECT_EQ(good_server.requests().size(), 3u);
  // The server keeps sessions and issues tickets: a client offering one back would resume it.
  EXPECT_EQ(good_server.resumed_handshakes(), 0u);
}

}  // namespace
}  // namespace tovane

namespace tovane {
namespace {

// Runs fetch_reply on a thread of its own, so the test can watch the server meanwhile.
class capped_reads : public ::testing::Test {
 protected:
  // An empty cap leaves the client's default limit in force. The call returns when the exchange is
  // over, so the tests then poll the server's log for what it noticed.
  result<net::http_reply> read(std::string path, std::optional<std::size_t> cap) {
    net::http_request request;
    request.url = server_.url(path);
    request.timeout = std::chrono::seconds(60);
    request.body_limit = cap;
    return kit::run_sync(io_, net::fetch_reply(io_.get_executor(), request));
  }
  boost::asio::io_context io_;
  kit::loopback_server server_;
};

TEST_F(capped_reads, a_body_past_the_cap_ends_the_transfer_as_cut_off_near_the_cap) {
  constexpr std::size_t cap = 1024 * 1024;
  kit::scripted_reply endless;
  endless.endless_body = true;
  server_.route("GET", "/endless", endless);
  kit::scripted_reply announced;
  // 64 MiB announced against a cap of 1 MiB, which leaves a wide gap between refusing the body and
  // reading it.
  announced.filler_body = 64 * cap;
  server_.route("GET", "/announced", announced);
  kit::scripted_reply exact;
  exact.filler_body = cap;
  server_.route("GET", "/exact", exact);

  auto endless_reply = read("/endless", cap);
  ASSERT_TRUE(endless_reply);
  EXPECT_EQ(endless_reply->response.status, 200u);
  EXPECT_EQ(endless_reply->body_error, "error decoding response body for url (" + server_.url("/endless") + ")");
  EXPECT_EQ(endless_reply->response.body, "");
  // The server notices the close some time after the client's call has returned, so its log is
  // polled.
  ASSERT_TRUE(kit::wait_for([&] { return server_.requests_to("/endless").at(0).client_closed_early; }, 30s));
  const std::size_t taken = server_.requests_to("/endless").at(0).body_bytes_taken;
  // Without an announced length the client learns that the body is too long only by reading up to
  // the cap.
  EXPECT_GE(taken, cap);
  // What the socket buffers hold beyond the cap, far below an endless body.
  EXPECT_LT(taken, 16 * cap);

  // A length announced past the cap is refused before its body is read.
  auto announced_reply = read("/announced", cap);
  ASSERT_TRUE(announced_reply);
  EXPECT_TRUE(announced_reply->body_error);
  ASSERT_TRUE(kit::wait_for([&] { return server_.requests_to("/announced").at(0).client_closed_early; }, 30s));
  // Half of the announced length: the server may have filled socket buffers before it noticed the
  // close, but it cannot have sent the whole body.
  EXPECT_LT(server_.requests_to("/announced").at(0).body_bytes_taken, 32 * cap);

  // A body of exactly the cap is complete and not cut off; the limit counts as allowed.
  auto exact_reply = read("/exact", cap);
  ASSERT_TRUE(exact_reply);
  EXPECT_EQ(exact_reply->body_error, std::nullopt);
  EXPECT_EQ(exact_reply->response.body, std::string(cap, 'x'));
  // The server notes the count once its last write has completed, which may follow the client's read.
  EXPECT_TRUE(kit::wait_for([&] { return server_.requests_to("/exact").at(0).body_bytes_taken == cap; }, 30s));
  EXPECT_FALSE(server_.requests_to("/exact").at(0).client_closed_early);

  // With the default limit the same body is read whole.
  auto uncapped = read("/exact", std::nullopt);
  ASSERT_TRUE(uncapped);
  EXPECT_EQ(uncapped->response.body.size(), cap);
}

TEST_F(capped_reads, a_client_that_gives_up_on_a_stall_or_a_delay_is_marked) {
  kit::scripted_reply stall = kit::scripted_reply::text(200, "0123456789");
  stall.stall_after = 4;
  server_.route("GET", "/stall", stall);
  kit::scripted_reply slow = kit::scripted_reply::text(200, "late");
  // An hour is far past the client's deadline, so the server can end this wait only by noticing
  // that the client has gone.
  slow.delay = std::chrono::hours(1);
  server_.route("GET", "/slow", slow);
  for (const char* path : {"/stall", "/slow"}) {
    SCOPED_TRACE(path);
    net::http_request request;
    request.url = server_.url(path);
    // Long enough to connect and send on a loaded machine; the server then waits for the close.
    request.timeout = std::chrono::seconds(2);
    const auto answer = kit::run_sync(io_, net::fetch(io_.get_executor(), request));
    EXPECT_FALSE(answer);
    ASSERT_TRUE(kit::wait_for(
        [&] {
          const auto log = server_.requests_to(path);
          // The empty check comes first, as log[0] needs an entry to exist.
          return !log.empty() && log[0].client_closed_early;
        },
        30s));
  }
  // Just the four bytes sent before the stall are counted, not the ten announced.
  EXPECT_EQ(server_.requests_to("/stall").at(0).body_bytes_taken, 4u);
  // Serials run across routes: /stall was the server's first request, so /slow is its second.
  EXPECT_EQ(server_.requests_to("/slow").at(0).serial, 2u);
}

}  // namespace
}  // namespace tovane
