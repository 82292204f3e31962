/*
 * Checks the two stages that the arguments of an install pass through. read_install_call turns the
 * JSON text of the call into an InstallArgs and refuses wrong shapes and types with an exact
 * message. check_install_values then judges the values and returns one of three fixed refusals. A
 * value can therefore pass the first stage and fail the second: port 0 is read without complaint
 * but refused by the check.
 */
#include <gtest/gtest.h>

#include "json/writer.hpp"
#include "service/install_args.hpp"

namespace tovane::service {
namespace {

// Stands in front of each reading error, so the rows list only the reason that follows it.
const std::string prefix = "invalid args `args` for command `service_install`: ";

// Puts the text in unchanged, so rows can hold things a JSON writer would not produce, such as a
// key given twice.
std::string call(const std::string& args) { return R"({"args":)" + args + "}"; }

TEST(InstallArgsReading, AcceptsObjectsAndArraysInFieldOrder) {
  // An absent elevate becomes true, both in an object and in an array of seven. A null certificate
  // or key reads as absent, unknown keys are passed over, "Name" does not count as "name", and the
  // blanks in " T " are kept.
  struct row {
    std::string name, args;
    InstallArgs want;
  };
  // clang-format off
  const std::vector<row> rows = {
      {"object, elevate absent", R"({"name":"Team","port":8443,"scope":"lan","tls":"self","closeGate":true})",
       {"Team", 8443, "lan", "self", std::nullopt, std::nullopt, true, true}},
      {"object with own certificate and unknown keys",
       R"({"name":" T ","port":0,"scope":"all","tls":"own","tlsCert":"c.pem","tlsKey":null,"closeGate":false,"elevate":false,"Name":1,"extra":[1]})",
       {" T ", 0, "all", "own", "c.pem", std::nullopt, false, false}},
      {"array of seven", R"(["Team",65535,"lan","self",null,null,false])",
       {"Team", 65535, "lan", "self", std::nullopt, std::nullopt, false, true}},
      {"array of eight", R"(["Team",1024,"all","own","c","k",true,false])", {"Team", 1024, "all", "own", "c", "k", true, false}},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = read_install_call(call(r.args));
    ASSERT_TRUE(got) << got.error();
    // Compared field by field, so a failure names the field that differs.
    EXPECT_EQ(got->name, r.want.name);
    EXPECT_EQ(got->port, r.want.port);
    EXPECT_EQ(got->scope, r.want.scope);
    EXPECT_EQ(got->tls, r.want.tls);
    EXPECT_EQ(got->tlsCert, r.want.tlsCert);
    EXPECT_EQ(got->tlsKey, r.want.tlsKey);
    EXPECT_EQ(got->closeGate, r.want.closeGate);
    EXPECT_EQ(got->elevate, r.want.elevate);
  }
}

TEST(InstallArgsReading, RefusesWithTheArgumentErrorText) {
  // Closes the object, so a row using it needs only the opening brace and the fields up to a
  // comma.
  const std::string good_tail = R"("scope":"lan","tls":"self","closeGate":true})";
  // Arrays of seven and eight are accepted, yet the message for other lengths speaks of 8. Missing
  // fields are reported in the order of the record: {"tls":"self"} complains about name first. A
  // fraction or exponent makes a number floating point even when its value is whole, so 8e3 is
  // quoted as 8000.0. Column 21 counts from the start of the whole call: the 8 characters of
  // {"args": come first, and the second "name" opens 13 characters later.
  struct row {
    std::string name, args, reason;
  };
  // clang-format off
  const std::vector<row> rows = {
      {"null", "null", "invalid type: null, expected struct InstallArgs"},
      {"number", "5", "invalid type: integer `5`, expected struct InstallArgs"},
      {"string", R"("x")", "invalid type: string \"x\", expected struct InstallArgs"},
      {"array of six", R"(["T",8443,"lan","self",null,null])", "invalid length 6, expected struct InstallArgs with 8 elements"},
      {"array of nine", R"(["T",8443,"lan","self",null,null,true,true,1])",
       "invalid length 9, expected struct InstallArgs with 8 elements"},
      {"key given twice", R"({"name":"T","name":"U","port":8443,)" + good_tail, "duplicate field `name` at line 1 column 21"},
      {"key only in other case", R"({"Name":"T","port":8443,)" + good_tail, "missing field `name`"},
      {"missing closeGate", R"({"name":"T","port":8443,"scope":"lan","tls":"self"})", "missing field `closeGate`"},
      {"first missing in field order", R"({"tls":"self"})", "missing field `name`"},
      {"port with fraction", R"({"name":"T","port":8443.0,)" + good_tail,
       "invalid type: floating point `8443.0`, expected u16 for `port`"},
      {"port with exponent", R"({"name":"T","port":8e3,)" + good_tail,
       "invalid type: floating point `8000.0`, expected u16 for `port`"},
      {"negative port", R"({"name":"T","port":-1,)" + good_tail, "invalid value: integer `-1`, expected u16 for `port`"},
      {"port above range", R"({"name":"T","port":65536,)" + good_tail,
       "invalid value: integer `65536`, expected u16 for `port`"},
      {"port as text", R"({"name":"T","port":"8443",)" + good_tail,
       "invalid type: string \"8443\", expected u16 for `port`"},
      {"flag as text", R"({"name":"T","port":8443,"scope":"lan","tls":"self","closeGate":"yes"})",
       "invalid type: string \"yes\", expected a boolean for `closeGate`"},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = read_install_call(call(r.args));
    ASSERT_FALSE(got);
    // The whole text is compared, so the wording and the backquotes are part of what callers may
    // rely on.
    EXPECT_EQ(got.error(), prefix + r.reason);
  }
  // A repeated key that the record does not have is ignored like any unknown key.
  EXPECT_TRUE(read_install_call(call(R"({"x":1,"x":2,"name":"T","port":8443,)" + good_tail)));
}

TEST(InstallArgsChecks, TestNameThenPortThenSettings) {
  // Passes every check, so a row built from it can be refused only for what that row changes.
  const InstallArgs base{"Team", 8443, "lan", "self", std::nullopt, std::nullopt, true, true};
  // An empty refusal means the values are accepted. In the U+0085 row the literal is split in two
  // because a hex escape swallows all hex digits after it, and the "a" of "am" is one.
  struct row {
    std::string name;
    InstallArgs args;
    std::optional<std::string_view> refusal;
  };
  // Works on a copy, so the changes of one row never reach the next.
  auto with = [&](auto change) {
    InstallArgs a = base;
    change(a);
    return a;
  };
  // Shows that the limit of 60 counts bytes, not characters: 30 of these make 60 bytes and pass,
  // 31 make 62 and are refused. Blanks around the name count as well, so 59 letters between two
  // spaces make 61.
  const std::string two_byte = "\xC3\xA9";  // é
  std::string thirty, thirty_one;
  for (int i = 0; i < 30; ++i) thirty += two_byte;
  thirty_one = thirty + two_byte;
  // clang-format off
  const std::vector<row> rows = {
      {"good", base, std::nullopt},
      {"60 bytes", with([](auto& a) { a.name = std::string(60, 'a'); }), std::nullopt},
      {"61 bytes", with([](auto& a) { a.name = std::string(61, 'a'); }), bad_name_text},
      {"30 two-byte characters", with([&](auto& a) { a.name = thirty; }), std::nullopt},
      {"31 two-byte characters", with([&](auto& a) { a.name = thirty_one; }), bad_name_text},
      {"spaces around count to the limit", with([](auto& a) { a.name = " " + std::string(59, 'a') + " "; }), bad_name_text},
      {"spaces around kept", with([](auto& a) { a.name = "  Team  "; }), std::nullopt},
      {"empty", with([](auto& a) { a.name = ""; }), bad_name_text},
      {"spaces only", with([](auto& a) { a.name = " \xE3\x80\x80 "; }), bad_name_text},
      {"tab", with([](auto& a) { a.name = "Te\tam"; }), bad_name_text},
      {"line break", with([](auto& a) { a.name = "Team\n"; }), bad_name_text},
      {"U+0085", with([](auto& a) { a.name = "Te\xC2\x85" "am"; }), bad_name_text},
      {"U+007F", with([](auto& a) { a.name = "Te\x7F"; }), bad_name_text},
      {"double quote", with([](auto& a) { a.name = "Te\"am"; }), bad_name_text},
      {"script characters pass", with([](auto& a) { a.name = "a%b&c<d>e^f|g"; }), std::nullopt},
      {"bad name before bad port", with([](auto& a) { a.name = ""; a.port = 80; }), bad_name_text},
      {"port 1023", with([](auto& a) { a.port = 1023; }), bad_port_text},
      {"port 1024", with([](auto& a) { a.port = 1024; }), std::nullopt},
      {"port 65535", with([](auto& a) { a.port = 65535; }), std::nullopt},
      {"bad port before bad scope", with([](auto& a) { a.port = 0; a.scope = "x"; }), bad_port_text},
      {"scope LAN", with([](auto& a) { a.scope = "LAN"; }), bad_setting_text},
      {"scope empty", with([](auto& a) { a.scope = ""; }), bad_setting_text},
      {"scope all", with([](auto& a) { a.scope = "all"; }), std::nullopt},
      {"tls Self", with([](auto& a) { a.tls = "Self"; }), bad_setting_text},
      {"tls own without files", with([](auto& a) { a.tls = "own"; }), std::nullopt},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Only the first refusal is returned, in the order name, port, settings. The rows with two bad
    // values pin that order, which decides what the user is told first.
    auto got = check_install_values(r.args);
    if (r.refusal) {
      ASSERT_FALSE(got);
      // scope and tls share one text and are matched exactly: "LAN", "Self" and an empty scope are
      // all refused. An own certificate without files passes here.
      EXPECT_EQ(got.error(), *r.refusal);
    } else {
      EXPECT_TRUE(got) << got.error();
    }
  }
}

}  // namespace
}  // namespace tovane::service
