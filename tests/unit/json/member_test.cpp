/*
 * Checks the lookup of one member by name in a JSON value, through find_member for any type and
 * string_member for text. Neither fails on a value that is not an object: the first answers a null
 * pointer, the second nullopt.
 */
#include "json/member.hpp"

#include <gtest/gtest.h>

namespace tovane::json {
namespace {

TEST(json_member, finds_a_member_only_in_an_object_that_has_it) {
  const value object = value::parse(R"({"name":"Kantoor","port":8443,"empty":null})");
  struct row {
    const char* label;
    value subject;
    std::string_view name;
    const char* found;  // the member's compact text, or null when absent
  };
  // A member holding JSON null must give a pointer, so a null pointer means that the name is
  // absent and nothing else.
  const row rows[] = {
      {"string member", object, "name", R"("Kantoor")"}, {"number member", object, "port", "8443"},
      {"null member is found", object, "empty", "null"}, {"missing member", object, "host", nullptr},
      {"names are exact", object, "Name", nullptr},      {"array", value::parse(R"(["name"])"), "name", nullptr},
      {"string", value("name"), "name", nullptr},        {"null", value(nullptr), "name", nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    const value* member = find_member(r.subject, r.name);
    if (r.found == nullptr) {
      EXPECT_EQ(member, nullptr);
    } else {
      // Stops the test before the next line would read through a null pointer.
      ASSERT_NE(member, nullptr);
      // The text is JSON, so a string member shows its quotes while 8443 has none.
      EXPECT_EQ(member->dump(), r.found);
    }
  }
}

TEST(json_member, a_string_member_is_read_only_when_it_is_a_string) {
  const value object = value::parse(R"({"key":"k-1","port":8443,"none":null})");
  EXPECT_EQ(string_member(object, "key"), "k-1");
  EXPECT_EQ(string_member(object, "port"), std::nullopt);
  EXPECT_EQ(string_member(object, "none"), std::nullopt);
  EXPECT_EQ(string_member(object, "other"), std::nullopt);
  EXPECT_EQ(string_member(value::array(), "key"), std::nullopt);
}

}  // namespace
}  // namespace tovane::json
