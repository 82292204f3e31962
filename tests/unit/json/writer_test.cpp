/*
 * Checks the exact text of the compact and the indented writer, then two helpers that work on a
 * whole value: one sorts members, the other measures depth. Numbers are also written and read back
 * through parse_strict, which ties writer and reader together.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/tree.hpp"

namespace tovane::json {
namespace {

TEST(JsonWriter, PrettyLayoutIsExact) {
  // Holds empty containers inside filled ones, since those stay on one line as [] and {} while
  // filled ones take a line per element.
  const auto v = value::parse(R"({"b":[1,{"c":null,"d":[]},{}],"a":"x","e":{"f":true}})");
  EXPECT_EQ(write_pretty(v),
            "{\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"c\": null,\n"
            "      \"d\": []\n"
            "    },\n"
            "    {}\n"
            "  ],\n"
            "  \"a\": \"x\",\n"
            "  \"e\": {\n"
            "    \"f\": true\n"
            "  }\n"
            "}");
  EXPECT_EQ(write_compact(v), R"({"b":[1,{"c":null,"d":[]},{}],"a":"x","e":{"f":true}})");
  EXPECT_EQ(write_pretty(value("top")), "\"top\"");
  EXPECT_EQ(write_pretty(value::array()), "[]");
}

TEST(JsonWriter, EscapesOnlyWhatMustBeEscaped) {
  std::string all_controls;
  // Starts at the zero byte, so the text has to be a std::string with its own length; a C string
  // would end at once.
  for (char c = 0; c < 0x20; ++c) all_controls.push_back(c);
  EXPECT_EQ(write_compact(value(all_controls)),
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
            "\\u001e\\u001f\"");
  // Just the quote and the backslash gain an escape; the slash, byte 7f and the non-ASCII
  // characters go out as they are.
  EXPECT_EQ(write_compact(value("q\"b\\s/\x7f\u00e9\U0001F600")), "\"q\\\"b\\\\s/\x7f\u00e9\U0001F600\"");
  // A stray byte never makes the output invalid UTF-8.
  // clang-format off
  EXPECT_EQ(write_compact(value(std::string("a\xFF" "b"))), "\"a\xEF\xBF\xBD" "b\"");
  // clang-format on
}

TEST(JsonWriter, NumbersKeepTheirValueThroughARoundTrip) {
  const auto v =
      value::parse(R"([0,-0,1.5,-2.25e-10,1e300,18446744073709551615,-9223372036854775808,0.1,123456789012345678])");
  auto back = parse_strict(write_pretty(v));
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->size(), v.size());
  for (std::size_t i = 0; i < v.size(); ++i) EXPECT_EQ((*back)[i], v[i]) << i;
}

TEST(JsonTree, SortsMembersByBytesAtEveryLevel) {
  // Byte order puts capitals first: Z is 5a, a is 61, z is 7a, and the accented letter starts with
  // c3 and comes last.
  const auto v = value::parse("{\"b\":{\"z\":1,\"Z\":2,\"\u00e9\":3,\"a\":4},\"a\":[{\"y\":1,\"x\":2}],\"B\":0}");
  EXPECT_EQ(write_compact(with_sorted_members(v)),
            "{\"B\":0,\"a\":[{\"x\":2,\"y\":1}],\"b\":{\"Z\":2,\"a\":4,\"z\":1,\"\u00e9\":3}}");
}

TEST(JsonTree, DepthCountsContainersOnly) {
  EXPECT_EQ(depth_of(value(5)), 0);
  EXPECT_EQ(depth_of(value::array()), 1);
  // The four levels are the outer object, the array a, the object in it and the empty array b; the
  // numbers add none.
  EXPECT_EQ(depth_of(value::parse(R"({"a":[1,{"b":[]}],"c":2})")), 4);
}

}  // namespace
}  // namespace tovane::json
