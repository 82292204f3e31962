/*
 * Checks how an HTTP reply from a hub is turned into either a JSON value or an error text.
 * Statuses from 200 to 299 give the body, parsed when it is valid JSON and as a plain string when
 * it is not. Other statuses give one line made of the caller's label, the status and the body's
 * error member.
 */
#include "hub/json_reply.hpp"

#include <gtest/gtest.h>

#include "json/nested_arrays.hpp"
#include "net/url.hpp"

namespace tovane::hub {
namespace {

// Builds a reply without a network. A cut-off reply has an empty body and a body_error, as when
// the transfer broke after the status had arrived.
net::http_reply reply(unsigned status, std::string body, bool cut_off = false) {
  net::http_reply r;
  r.response.status = status;
  r.response.body = cut_off ? std::string() : std::move(body);
  if (cut_off) r.body_error = "error decoding response body for url (http://127.0.0.1:1/x)";
  return r;
}

TEST(read_json_reply, successful_statuses_answer_the_value_of_the_body) {
  // A body that does not parse as a whole becomes a string: text after an object makes all of it
  // text, and so does nesting of 128 levels. An invalid UTF-8 byte becomes the replacement
  // character. Its literals are split before "b" because a hex escape would otherwise take that
  // letter as one more digit.
  struct row {
    const char* name;
    net::http_reply input;
    json::value expected;
  };
  // clang-format off
  const std::vector<row> rows = {
      {"object", reply(200, R"({"b":1,"a":2})"), json::value::parse(R"({"a":2,"b":1})")},
      {"204 without body", reply(204, ""), json::value("")},
      {"plain text", reply(200, "ok"), json::value("ok")},
      {"object then text", reply(200, R"({"a":1} x)"), json::value(R"({"a":1} x)")},
      {"array inside white space", reply(200, " \n[1,2]\t "), json::value::parse("[1,2]")},
      {"body cut off", reply(200, "", true), json::value("")},
      {"error member ignored", reply(200, R"({"error":"x"})"), json::value::parse(R"({"error":"x"})")},
      {"status 299", reply(299, "1"), json::value(1)},
      {"invalid UTF-8 replaced", reply(200, "a\xff" "b"), json::value("a\xEF\xBF\xBD" "b")},
      {"128 levels deep is text", reply(200, kit::nested_arrays(128)),
       json::value(kit::nested_arrays(128))},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto out = read_json_reply(r.input, "status");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, r.expected);
    // Compares the written form as well, so that two values which count as equal but print
    // differently are told apart.
    EXPECT_EQ(out->dump(), r.expected.dump());
  }
}

TEST(read_json_reply, other_statuses_answer_label_status_and_error_member) {
  struct row {
    unsigned status;
    const char* label;
    std::string body;
    std::string expected;
  };
  // A string error is added without quotes, any other value as compact JSON, so null gives "null".
  // Without an error member, or with one spelled "Error", the line ends in the space after the
  // status: "status: 400 ". Status 300 already counts as a failure.
  const std::vector<row> rows = {
      {404, "status", R"({"error":"niet gevonden"})", "status: 404 niet gevonden"},
      {502, "de server vertrouwen", "Bad Gateway", "de server vertrouwen: 502 "},
      {500, "status", R"({"error":null})", "status: 500 null"},
      {409, "aanbieden aan de server", R"({"error":{"type":"t","detail":"d"}})",
       R"(aanbieden aan de server: 409 {"detail":"d","type":"t"})"},
      {400, "status", R"({"message":"x"})", "status: 400 "},
      {400, "status", R"({"Error":"x"})", "status: 400 "},
      {300, "status", R"({"error":"moved"})", "status: 300 moved"},
      {503, "status", R"({"error":"a\"b"})", "status: 503 a\"b"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.body);
    auto out = read_json_reply(reply(r.status, r.body), r.label);
    ASSERT_FALSE(out);
    // The error is itself a JSON string, not a bare text.
    EXPECT_EQ(out.error(), json::value(r.expected));
  }
}

}  // namespace
}  // namespace tovane::hub
