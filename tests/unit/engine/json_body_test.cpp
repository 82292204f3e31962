// Reading the engine's health replies and build record: which texts are one JSON document, and the
// value each one gives.

#include "engine/json_body.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "engine/engine_probe.hpp"
#include "json/nested_arrays.hpp"

using namespace tovane::engine;

namespace {

TEST(engine_json_document, a_reply_is_read_whole_with_the_last_of_repeated_members_and_numbers_as_written) {
  struct row {
    const char* name;
    std::string bytes;
    // The dump also tells integers from floats: 1E2 comes back as 100.0 because an exponent makes
    // a number a float even when its value is whole. 18446744073709551615 still fits an unsigned
    // 64-bit integer, and one more gives 1.8446744073709552e+19.
    std::string read;  // the compact form of the document
  };
  // clang-format off
  const row rows[] = {
      {"health reply", R"({"status":"ok","engine":"tovane","version":"1.2.0","pid":4242,"frozen":true})",
       R"({"status":"ok","engine":"tovane","version":"1.2.0","pid":4242,"frozen":true})"},
      {"white space around", " \t\r\n{\"status\" : \"ok\"}\r\n ", R"({"status":"ok"})"},
      {"a repeated member keeps its first place and takes the last value",
       R"({"status":"starting","engine":"tovane","status":"ok"})", R"({"status":"ok","engine":"tovane"})"},
      {"repeated members inside a nested object", R"({"a":{"x":1,"y":2,"x":[3]},"a2":0})",
       R"({"a":{"x":[3],"y":2},"a2":0})"},
      {"integers at the edges", "[0,-0,42,-42,9223372036854775807,9223372036854775808,18446744073709551615,"
       "-9223372036854775808]", "[0,0,42,-42,9223372036854775807,9223372036854775808,18446744073709551615,"
       "-9223372036854775808]"},
      {"integers past 64 bits become floats", "[18446744073709551616,-9223372036854775809]",
       "[1.8446744073709552e+19,-9.223372036854776e+18]"},
      {"fractions and exponents", "[1.5,-2.5e3,1E2,1e-400,-0.0,0.1]", "[1.5,-2500.0,100.0,0.0,-0.0,0.1]"},
      {"escapes and non-ASCII text", R"({"s":"\u00e9\ud83d\ude00\n\"\\\/"})",
       "{\"s\":\"\xC3\xA9\xF0\x9F\x98\x80\\n\\\"\\\\/\"}"},
      {"nested to the deepest level the program stores", tovane::kit::nested_arrays(127), tovane::kit::nested_arrays(127)},
      {"an array is still a document", "[1,2]", "[1,2]"},
      {"bare text", R"("ok")", R"("ok")"},
      {"null", "null", "null"},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto doc = parse_json_document(r.bytes);
    // This asks whether there is a document, not what it holds: the text null passes here and
    // dumps as null. The assertion must come before the dereference below, and a failure ends the
    // test without trying the later rows.
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->dump(), r.read);
  }
}

// These rows cover bytes around the value, broken syntax, bad text encoding and numbers outside
// the grammar or the range of a double. Overflow and underflow differ: 1e400 is refused here,
// while 1e-400 is accepted as 0.0 in the test above.
TEST(engine_json_document, anything_but_exactly_one_json_value_is_no_document) {
  struct row {
    const char* name;
    std::string bytes;
  };
  // clang-format off
  const row rows[] = {
      {"byte-order mark", "\xEF\xBB\xBF{\"status\":\"ok\"}"},
      {"byte-order mark alone", "\xEF\xBB\xBF"},
      {"text after the value", "{\"status\":\"ok\"} x"},
      {"a second value", "{\"status\":\"ok\"}{}"},
      {"a second value after a line feed", "{\"status\":\"ok\"}\n{\"status\":\"ok\"}\n"},
      {"a comma after the value", "{\"status\":\"ok\"},"},
      {"empty", ""},
      {"white space only", " \r\n\t"},
      {"cut off", "{\"status\":"},
      {"member without a colon", "{\"status\" \"ok\"}"},
      {"trailing comma in an object", "{\"status\":\"ok\",}"},
      {"trailing comma in an array", "[1,]"},
      {"single quotes", "{'status':'ok'}"},
      {"a comment after", "{\"status\":\"ok\"}//x"},
      {"a comment before", "/*x*/{\"status\":\"ok\"}"},
      {"vertical tab is no JSON white space", "\v{\"status\":\"ok\"}"},
      {"invalid UTF-8 in a string", "{\"status\":\"\xC3\x28\"}"},
      {"overlong UTF-8 in a string", "{\"status\":\"\xC0\xAF\"}"},
      {"a surrogate written as UTF-8", "{\"status\":\"\xED\xA0\x80\"}"},
      {"a byte that is no UTF-8 outside strings", "{\"status\":\"ok\"}\xFF"},
      {"lone leading surrogate escape", R"({"status":"\ud800"})"},
      {"lone trailing surrogate escape", R"({"status":"\udc00"})"},
      {"leading surrogate before no trailing one", R"({"status":"\ud800\u0041"})"},
      {"raw control character in a string", "{\"status\":\"o\tk\"}"},
      {"number past the largest float", "{\"n\":1e400}"},
      {"negative number past the largest float", "{\"n\":-1e400}"},
      {"leading zero", "01"},
      {"no digit after the point", "1."},
      {"no digit before the point", ".5"},
      {"plus sign", "+1"},
      {"minus alone", "-"},
      {"no exponent digits", "1e"},
      {"NaN", "NaN"},
      {"Infinity", "Infinity"},
      {"misspelt literal", "tru"},
      {"literal in capitals", "True"},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Just the absence of a document is checked, with no error text. In the UTF-8 rows, C3 opens a
    // two-byte sequence that 28 cannot continue, C0 AF spells a slash in two bytes instead of one,
    // and ED A0 80 encodes the surrogate D800.
    EXPECT_FALSE(parse_json_document(r.bytes));
  }
}

// The probe has to agree with the parser about repeated members, so that a reply is judged by the
// same values that a later reader of the document sees.
TEST(engine_json_document, the_strict_probe_judges_the_last_of_repeated_status_and_engine_members) {
  struct row {
    const char* name;
    std::string body;
    bool accepted;
  };
  // The repeated-member rows come in pairs with the order swapped, so a probe that kept the first
  // value would fail both rows of a pair. The first row has no engine member and is still
  // accepted, so that member may be absent.
  const row rows[] = {
      {"a text status after a number", R"({"status":1,"status":"ok"})", true},
      {"a number after a text status", R"({"status":"ok","status":1})", false},
      {"this engine after another", R"({"status":"ok","engine":"other","engine":"tovane"})", true},
      {"another engine after this one", R"({"status":"ok","engine":"tovane","engine":"other"})", false},
      {"byte-order mark", "\xEF\xBB\xBF{\"status\":\"ok\"}", false},
      {"trailing bytes", "{\"status\":\"ok\"}ok", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(accept_health_reply(r.body).has_value(), r.accepted);
  }
}

TEST(engine_json_document, bytes_after_a_nul_and_nesting_past_the_stored_limit_are_no_health_reply) {
  using namespace std::string_literals;
  // The bytes are a std::string, which carries its own length. The s suffix on the NUL row keeps
  // what follows the NUL; built from a plain literal, the string would end there and hold a valid
  // reply.
  struct row {
    const char* name;
    std::string bytes;
  };
  // 127 nested arrays are accepted as a document of their own in the first test. Here an object
  // surrounds the same arrays and adds the level that goes too far.
  const row rows[] = {
      {"a NUL and text after the reply", "{\"status\":\"ok\",\"engine\":\"tovane\"}\0{]"s},
      {"a member nested one level past the limit", "{\"status\":\"ok\",\"x\":" + tovane::kit::nested_arrays(127) + "}"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_FALSE(parse_json_document(r.bytes));
    // The status and engine members of both rows would be acceptable by themselves, so the refusal
    // must come from reading the whole text.
    EXPECT_FALSE(accept_health_reply(r.bytes));
  }
}

}  // namespace
