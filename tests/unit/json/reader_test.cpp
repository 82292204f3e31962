/*
 * Feeds texts to parse_strict and checks either the resulting value or the exact error text with
 * its line and column. Two options are varied: max_depth, which bounds the nesting, and
 * refuse_duplicate, which is asked about a repeated name and can turn it into an error. Without
 * that callback a repeat is accepted and its last value wins. The largest objects are built in a
 * loop, so that repeats are also tried among thousands of members.
 */
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/nested_arrays.hpp"

namespace tovane::json {
namespace {

// depth objects inside each other: {"k":{"k":{}}} for 3.
std::string nested_objects(int depth) {
  // The innermost {} is itself one level, so both loops start at 1 and add depth - 1 wrappers; a
  // depth of 1 gives just {}.
  std::string text;
  for (int i = 1; i < depth; ++i) text += "{\"k\":";
  text += "{}";
  for (int i = 1; i < depth; ++i) text += "}";
  return text;
}

TEST(JsonReader, AcceptsOneValueWithJsonWhiteSpaceAround) {
  struct row {
    std::string_view name;
    std::string text;
    std::string expected_compact;
  };
  // The rows compare values, not spelling: 1E+2 is expected as 100.0, and 1e-400, too small for a
  // double, becomes 0.0 rather than an error.
  const row rows[] = {
      {"object", " {\"a\": [1, -2, 3.5, true, false, null]}\r\n\t", R"({"a":[1,-2,3.5,true,false,null]})"},
      {"string", R"("x")", R"("x")"},
      {"escapes", R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")", "\"\\\"\\\\/\\b\\f\\n\\r\\t\u00e9\U0001F600\""},
      {"raw utf8", "\"\u00e9\u4e2d\"", "\"\u00e9\u4e2d\""},
      {"big unsigned", "18446744073709551615", "18446744073709551615"},
      {"min int", "-9223372036854775808", "-9223372036854775808"},
      {"exponent", "1E+2", "100.0"},
      {"underflow", "1e-400", "0.0"},
      {"empty containers", "[{},[]]", "[{},[]]"},
      {"member order kept", R"({"b":1,"a":2})", R"({"b":1,"a":2})"},
      {"duplicate keeps last by default", R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto v = parse_strict(r.text);
    ASSERT_TRUE(v) << v.error();
    // The expected text is parsed and dumped too, so both sides get the same spelling. The ordered
    // type keeps members in text order; a sorting one would hide a wrong order in the expectation.
    EXPECT_EQ(v->dump(), nlohmann::ordered_json::parse(r.expected_compact).dump());
  }
}

// Lines and columns count from 1, and an input that ends too early is reported one past its last
// character: the four characters of an unclosed \"abc give column 5. A bad escape is reported at
// its backslash and a number out of range at its first digit, while 01 is reported at the digit
// that may not follow the zero.
TEST(JsonReader, RejectsWithMessageAndPosition) {
  struct row {
    std::string_view name;
    std::string text;
    std::string error;
  };
  // clang-format off
  const row rows[] = {
      {"empty", "", "EOF while parsing a value at line 1 column 1"},
      {"blanks only", " \n ", "EOF while parsing a value at line 2 column 2"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "byte-order mark is not allowed at line 1 column 1"},
      {"invalid utf8 outside strings", "{}\xFF", "invalid UTF-8 at line 1 column 3"},
      {"invalid utf8 in string", "[\"a\xC0\xAF\"]", "invalid UTF-8 at line 1 column 4"},
      {"encoded surrogate", "\"\xED\xA0\x80\"", "invalid UTF-8 at line 1 column 2"},
      {"two values", "{} {}", "trailing characters at line 1 column 4"},
      {"trailing comma in array", "[1,]", "trailing comma at line 1 column 4"},
      {"trailing comma in object", "{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"comment", "// x\n{}", "expected value at line 1 column 1"},
      {"single quotes", "['a']", "expected value at line 1 column 2"},
      {"unquoted key", "{a:1}", "key must be a string at line 1 column 2"},
      {"missing colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"leading zero", "01", "invalid number at line 1 column 2"},
      {"bare minus", "-", "invalid number at line 1 column 2"},
      {"plus sign", "+1", "expected value at line 1 column 1"},
      {"huge number", "1e400", "number out of range at line 1 column 1"},
      {"nan", "NaN", "expected value at line 1 column 1"},
      {"control char in string", "\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"bad escape", R"("\x")", "invalid escape at line 1 column 2"},
      {"lone surrogate", R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 2"},
      {"lone trailing surrogate", R"("\udc00")", "lone trailing surrogate in hex escape at line 1 column 2"},
      {"unterminated string", "\"abc", "EOF while parsing a string at line 1 column 5"},
      {"unclosed array", "[1, 2", "EOF while parsing a list at line 1 column 6"},
      {"unclosed object", "{\"a\": 1\n", "EOF while parsing an object at line 2 column 1"},
      {"truncated literal", "tru", "EOF while parsing a value at line 1 column 4"},
      {"wrong literal", "nul1", "expected value at line 1 column 4"},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto v = parse_strict(r.text);
    // The error may be read only when there is no value, so a text that was accepted must end the
    // test here.
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), r.error);
  }
}

// The default limit lets 127 containers stand inside each other and refuses the 128th. Arrays and
// objects share one count: an array around 126 objects makes 127 and passes, around 127 objects it
// makes 128 and fails.
TEST(JsonReader, NestingLimitCountsTheTopLevelAsOne) {
  EXPECT_TRUE(parse_strict(kit::nested_arrays(127)));
  EXPECT_TRUE(parse_strict("[" + nested_objects(126) + "]"));
  auto too_deep = parse_strict(kit::nested_arrays(128));
  ASSERT_FALSE(too_deep);
  // The column is that of the bracket going too deep, the 128th character of the text.
  EXPECT_EQ(too_deep.error(), "recursion limit exceeded at line 1 column 128");
  auto too_deep_objects = parse_strict("[" + nested_objects(127) + "]");
  ASSERT_FALSE(too_deep_objects);
  EXPECT_TRUE(too_deep_objects.error().starts_with("recursion limit exceeded"));
  // Deep input far past the limit fails cleanly instead of exhausting the stack.
  EXPECT_FALSE(parse_strict(std::string(1'000'000, '[')));

  parse_options shallow;
  // A number is no level of its own, so [[1]] has a depth of 2 and still fits.
  shallow.max_depth = 2;
  EXPECT_TRUE(parse_strict("[[1]]", shallow));
  EXPECT_FALSE(parse_strict("[[[1]]]", shallow));
}

TEST(JsonReader, DuplicateRuleSeesThePathOfTheObject) {
  parse_options options;
  std::string seen;
  // The path leads to the object holding the repeat and leaves out the repeated name, which comes
  // separately. Returning true refuses the text; false lets the later value replace the earlier
  // one.
  options.refuse_duplicate = [&](std::span<const path_step> path, std::string_view name) {
    for (const auto& step : path)
      seen += step.is_index ? "[" + std::to_string(step.index) + "]" : "." + std::string(step.key);
    seen += ":" + std::string(name) + " ";
    return name == "known";
  };
  auto repeated_unknown = parse_strict(R"({"list":[{"x":1,"x":2}],"other":{"x":1,"x":3}})", options);
  ASSERT_TRUE(repeated_unknown) << repeated_unknown.error();
  // One entry for each repeat, in text order: the first object is element 0 of list, the second is
  // the member other. Names that occur once do not reach the callback.
  EXPECT_EQ(seen, ".list[0]:x .other:x ");
  EXPECT_EQ((*repeated_unknown)["other"]["x"], 3);

  // The second line starts with a blank, so column 2 is the opening quote of the repeated name.
  auto repeated_known = parse_strict("{\"known\":1,\n \"known\":1}", options);
  ASSERT_FALSE(repeated_known);
  EXPECT_EQ(repeated_known.error(), "duplicate field `known` at line 2 column 2");
}

TEST(JsonReader, RepeatsInObjectsOfManyMembersKeepTheFirstPlaceAndTheLastValue) {
  // Members n0..n(count-1) in order, then a repeat of one of them; small and large objects are
  // searched differently.
  for (const int count : {3, 8, 9, 100, 5000}) {
    // The first, a middle and the last member are repeated in turn; for a count of 9 these are n0,
    // n4 and n8.
    for (const int repeated : {0, count / 2, count - 1}) {
      SCOPED_TRACE(std::to_string(count) + " members, repeat of n" + std::to_string(repeated));
      std::string text = "{";
      for (int i = 0; i < count; ++i) text += "\"n" + std::to_string(i) + "\":" + std::to_string(i) + ",";
      text += "\n\"n" + std::to_string(repeated) + "\":\"again\",\"last\":true}";

      auto kept = parse_strict(text);
      ASSERT_TRUE(kept) << kept.error();
      // The repeat adds no member: count distinct names plus last.
      ASSERT_EQ(kept->size(), static_cast<std::size_t>(count) + 1);
      int position = 0;
      for (const auto& [key, member] : kept->items()) {
        if (position == count) {
          EXPECT_EQ(key, "last");
        } else {
          EXPECT_EQ(key, "n" + std::to_string(position));
          // With 3 members and a repeat of n1 the values are 0, "again", 2 and then true for last.
          EXPECT_EQ(member, position == repeated ? value("again") : value(position));
        }
        ++position;
      }

      parse_options refuse_all;
      // With each repeat refused, the same text must now fail at the repeated name.
      refuse_all.refuse_duplicate = [](std::span<const path_step>, std::string_view) { return true; };
      auto refused = parse_strict(text, refuse_all);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), "duplicate field `n" + std::to_string(repeated) + "` at line 2 column 1");
    }
  }
}

}  // namespace
}  // namespace tovane::json
