/*
 * Checks the pieces the proxy uses to answer a page itself and to turn a page's request into one
 * for the team server. The first tests read whole answers, frame by frame, for errors and for the
 * offline page. The next ones cover the decision between those two and the rewriting of paths,
 * names and header fields. The last two cover the choice between primary and backup, first step by
 * step and then with threads changing the state during the choice.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "hub/proxy/offline_answers.hpp"
#include "hub/proxy/proxy_answer.hpp"
#include "hub/proxy/proxy_request.hpp"
#include "net/run_sync.hpp"

namespace tovane::hub {
namespace {

// Every frame of a body, the end included, as "data:…", "end" or "failure:…".
std::vector<std::string> frames(ProxyBody& body) {
  boost::asio::io_context io;
  // The body goes in as a parameter, which the coroutine keeps in its own frame; a capture would
  // belong to the lambda object instead.
  return kit::run_sync(io, [](ProxyBody& b) -> boost::asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    // The limit of ten keeps a body that never ends from hanging the test; "end" is then missing
    // and the comparison fails. A failure does not stop the loop, so frames after it would show up
    // too.
    for (int i = 0; i < 10; ++i) {
      const body_frame f = co_await b.next();
      if (f.what == body_frame::kind::data) out.push_back("data:" + std::string(f.data));
      if (f.what == body_frame::kind::failure) out.push_back("failure:" + f.error);
      if (f.what == body_frame::kind::end) {
        out.push_back("end");
        break;
      }
    }
    co_return out;
  }(body));
}

TEST(proxy_error_response, is_502_json_with_the_message_escaped_and_one_exact_chunk) {
  struct row {
    std::string message, body;
  };
  const std::vector<row> rows = {
      {"ongeldig antwoord", R"({"error":"server_unreachable","message":"ongeldig antwoord"})"},
      {"", R"({"error":"server_unreachable","message":""})"},
      {"a\"b\\c\nd\te\x01", R"({"error":"server_unreachable","message":"a\"b\\c\nd\te\u0001"})"},
      {"caf\xC3\xA9", "{\"error\":\"server_unreachable\",\"message\":\"caf\xC3\xA9\"}"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.message);
    proxy_answer answer = proxy_error_response(r.message);
    EXPECT_EQ(answer.status, 502u);
    ASSERT_EQ(answer.fields.size(), 1u);
    EXPECT_EQ(answer.fields[0].name, "content-type");
    EXPECT_EQ(answer.fields[0].value, "application/json");
    // The size is in bytes and counts the escapes as written. It has to be known before the first
    // frame is read.
    EXPECT_EQ(answer.body.exact_size(), r.body.size());
    // The frames are read from the moved answer, so the body must not depend on the place where it
    // was made.
    proxy_answer moved = std::move(answer);
    EXPECT_EQ(frames(moved.body), (std::vector<std::string>{"data:" + r.body, "end"}));
  }
}

TEST(offline_answer, is_the_exact_490_byte_page_with_its_two_fields_in_order) {
  // Fixes the length of the page in bytes; a change to its text has to change this number too.
  EXPECT_EQ(offline_page.size(), 490u);
  EXPECT_TRUE(offline_page.starts_with("<!doctype html><html lang=\"nl\">"));
  EXPECT_TRUE(offline_page.ends_with("</div></body></html>"));
  proxy_answer answer = offline_answer();
  EXPECT_EQ(answer.status, 503u);
  ASSERT_EQ(answer.fields.size(), 2u);
  EXPECT_EQ(answer.fields[0].name + ": " + answer.fields[0].value, "content-type: text/html; charset=utf-8");
  EXPECT_EQ(answer.fields[1].name + ": " + answer.fields[1].value, "retry-after: 2");
  EXPECT_EQ(frames(answer.body), (std::vector<std::string>{"data:" + std::string(offline_page), "end"}));

  // The flag says whether the page wants HTML. With true the error text is dropped for the offline
  // page; with false it goes into the JSON message after a fixed Dutch opening.
  EXPECT_EQ(unreachable_answer("error sending request for url (https://h/x)", true).status, 503u);
  proxy_answer json = unreachable_answer("error sending request for url (https://h/x)", false);
  EXPECT_EQ(json.status, 502u);
  EXPECT_EQ(frames(json.body)[0],
            "data:{\"error\":\"server_unreachable\",\"message\":\"De server is niet bereikbaar: error sending "
            "request for url (https://h/x)\"}");
}

TEST(wants_html, only_a_get_whose_first_accept_is_visible_and_names_text_html) {
  struct row {
    const char* name;
    std::string method;
    net::header_list fields;
    bool wanted;
  };
  // The search is for plain text with case respected: "xtext/htmlx" counts and "Text/Html" does
  // not. Just the first accept field is looked at, so a later text/html does not help. A byte
  // outside ASCII rules the whole value out, but a tab does not.
  const std::vector<row> rows = {
      {"navigation", "GET", {{"accept", "text/html,application/xhtml+xml"}}, true},
      {"head", "HEAD", {{"accept", "text/html"}}, false},
      {"post", "POST", {{"accept", "text/html"}}, false},
      {"lower-case method", "get", {{"accept", "text/html"}}, false},
      {"no accept", "GET", {}, false},
      {"json", "GET", {{"accept", "application/json"}}, false},
      {"upper case type", "GET", {{"accept", "Text/Html"}}, false},
      {"json first", "GET", {{"accept", "application/json"}, {"accept", "text/html"}}, false},
      {"html first", "GET", {{"accept", "text/html"}, {"accept", "application/json"}}, true},
      {"q zero still counts", "GET", {{"accept", "text/html;q=0"}}, true},
      {"inside a word", "GET", {{"accept", "xtext/htmlx"}}, true},
      {"name in any case", "GET", {{"AcCePt", "text/html"}}, true},
      {"high byte", "GET", {{"accept", "text/html,\xC3\xA9"}}, false},
      {"tab is visible", "GET", {{"accept", "text/html,\tx"}}, true},
      {"xhtml alone", "GET", {{"accept", "application/xhtml+xml"}}, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(wants_html(r.method, r.fields), r.wanted);
  }
}

TEST(proxy_request_pieces, header_map_order_groups_names_at_their_first_appearance) {
  // Names are compared without regard to case, so "A" joins "a" and comes out in lower case.
  // Within a group the values keep the order in which they arrived.
  const net::header_list in = {{"a", "1"}, {"b", "2"}, {"A", "3"}, {"c", "4"}, {"b", "5"}};
  const auto out = in_header_map_order(in);
  std::vector<std::string> flat;
  for (const auto& f : out) flat.push_back(f.name + ":" + f.value);
  EXPECT_EQ(flat, (std::vector<std::string>{"a:1", "a:3", "b:2", "b:5", "c:4"}));
}

TEST(proxy_request_pieces, path_and_query_is_taken_exactly_as_received) {
  struct row {
    std::string target, expected;
  };
  // clang-format off
  const std::vector<row> rows = {
      {"/api/chat?x=1", "/api/chat?x=1"},  {"/", "/"},
      {"/a/../b/%2e?q={x}", "/a/../b/%2e?q={x}"},
      {"http://127.0.0.1:5000/a?b", "/a?b"}, {"http://127.0.0.1:5000", "/"},
      {"http://127.0.0.1:5000?q", "/?q"},   {"127.0.0.1:5000", "/"},
      {"*", "/"},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.target);
    EXPECT_EQ(path_and_query(r.target), r.expected);
  }
}

TEST(proxy_request_pieces, upstream_name_keeps_only_visible_ascii_one_mark_per_character) {
  // The é takes two bytes in UTF-8 but gives one mark; the four bytes of the emoji further down
  // give one as well.
  EXPECT_EQ(header_safe_name("Caf\xC3\xA9 Zuid"), "Caf? Zuid");
  // A tab is replaced here, although the check of the accept field lets one through.
  EXPECT_EQ(header_safe_name("a\tb"), "a?b");
  EXPECT_EQ(header_safe_name("x\xF0\x9F\x98\x80y"), "x?y");
  EXPECT_EQ(header_safe_name("del\x7F"), "del?");
  EXPECT_EQ(header_safe_name(""), "");
}

TEST(proxy_request_pieces, forwarding_drops_page_fields_and_adds_the_device_credentials_last) {
  // No connection is made with this client, so the pin just has to be well-formed.
  auto client = build_pinned_client(std::string(64, 'a'), std::nullopt);
  ASSERT_TRUE(client);
  // Mixes fields that must go with fields that must stay. The page's own authorization and
  // x-tovane-client are dropped so that it cannot speak for the device, and upgrade, connection,
  // content-length and host go too. The field sec-websocket-key does pass through.
  page_request request{"POST",
                       "/api/chat?x=1",
                       {{"accept", "text/html"},
                        {"Cookie", "s=1"},
                        {"x-forwarded-for", "1.2.3.4"},
                        {"Referer", "r"},
                        {"origin", "o"},
                        {"Authorization", "Bearer page"},
                        {"X-Tovane-Client", "page"},
                        {"accept-language", "nl"},
                        {"upgrade", "websocket"},
                        {"connection", "upgrade"},
                        {"sec-websocket-key", "k"},
                        {"Accept-Language", "en"},
                        {"content-length", "3"},
                        {"host", "127.0.0.1:1"}},
                       nullptr};
  Upstream upstream{"S", "https://h:8443/", std::string(64, 'a'), "", "dev-9"};
  const net::http_request out = upstream_request(request, upstream, *client);
  // The base URL and the path are joined as they stand, so the closing slash of the one and the
  // opening slash of the other both remain.
  EXPECT_EQ(out.url, "https://h:8443//api/chat?x=1");
  EXPECT_EQ(out.method, "POST");
  std::vector<std::string> flat;
  for (const auto& f : out.headers) flat.push_back(f.name + ": " + f.value);
  EXPECT_EQ(flat, (std::vector<std::string>{"accept: text/html", "accept-language: nl", "accept-language: en",
                                            "sec-websocket-key: k", "authorization: Bearer ",
                                            "x-tovane-client: 2.1.15/windows/dev-9"}));
  EXPECT_FALSE(out.build_error);

  // Without a key the authorization field is left out altogether. Without a device id
  // x-tovane-client is still sent and ends after its last slash.
  upstream.key.reset();
  upstream.device_id.reset();
  upstream.url = "https://h:8443";
  const net::http_request keyless = upstream_request(request, upstream, *client);
  EXPECT_EQ(keyless.url, "https://h:8443/api/chat?x=1");
  EXPECT_EQ(net::find_header(keyless.headers, "authorization"), std::nullopt);
  EXPECT_EQ(net::find_header(keyless.headers, "x-tovane-client"), "2.1.15/windows/");

  upstream.key = "bad\x01key";
  // A key with a control character cannot become a header. The fault is carried in the request
  // itself, so the caller finds it there.
  EXPECT_TRUE(upstream_request(request, upstream, *client).build_error);
}

TEST(proxy_request_pieces, the_backup_is_chosen_only_while_on_it_and_known) {
  ProxyState state({"P", "https://p:1", "fp", "k", "d"}, std::nullopt, nullptr);
  EXPECT_EQ(choose_upstream(state).label, "primary");
  // On the backup while none is known yet: the choice has to fall back to the primary, for there
  // is no other address to use.
  state.write_failover({3, true}, nullptr);
  auto chosen = choose_upstream(state);
  EXPECT_EQ(chosen.label, "primary");
  EXPECT_EQ(chosen.upstream.url, "https://p:1");
  state.replace_backup(Upstream{"B", "https://b:2", "fp2", "k", "d"});
  chosen = choose_upstream(state);
  EXPECT_EQ(chosen.label, "backup");
  EXPECT_EQ(chosen.upstream.name, "B");
  // The backup is still known here but no longer in use, so knowing it is not enough to choose it.
  state.write_failover({0, false}, nullptr);
  EXPECT_EQ(choose_upstream(state).label, "primary");
}

TEST(proxy_request_pieces, a_choice_never_joins_the_failover_and_the_backup_of_two_moments) {
  // The writer swaps backup B for C and back while the run is off the backup, so C is never a
  // choice of any one moment: choosing it means the failover state and the backup were read apart.
  const Upstream primary{"P", "https://p:1", "fp", "k", "d"};
  const Upstream b{"B", "https://b:2", "fp2", "k", "d"};
  const Upstream c{"C", "https://c:3", "fp3", "k", "d"};
  ProxyState state(primary, std::nullopt, nullptr);
  // The state is on backup B before the readers start, so their first choices are valid too.
  state.replace_backup(b);
  state.write_failover({3, true}, nullptr);
  std::atomic<bool> done{false};
  std::atomic<int> choices{0};
  std::atomic<int> mixed{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!done && mixed == 0) {
        const chosen_upstream chosen = choose_upstream(state);
        // Compares the whole upstream and not just the label: "backup" with C is the mix this test
        // looks for.
        const bool valid = (chosen.label == "primary" && chosen.upstream == primary) ||
                           (chosen.label == "backup" && chosen.upstream == b);
        if (!valid) ++mixed;
        ++choices;
      }
    });
  }
  // Ends after 100,000 choices or at the first mix. The limit on rounds ends the loop even if the
  // readers hardly get to run.
  for (int round = 0; round < 10'000'000 && choices < 100'000 && mixed == 0; ++round) {
    // The order matters: leave the backup, swap to C and back to B, then return. Returning while C
    // was in place would make C a correct choice.
    state.write_failover({0, false}, nullptr);
    state.replace_backup(c);
    state.replace_backup(b);
    state.write_failover({3, true}, nullptr);
  }
  // Has to come before the joins, as the readers otherwise run on until they find a mix.
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(mixed, 0);
}

}  // namespace
}  // namespace tovane::hub
