/*
 * Checks how an AppConfig turns into the text of config.json and back. config_text writes the
 * record, parse_app_config reads text, and read_app_config reads an already parsed JSON value,
 * whose tree comes from to_json or a parser. A table of texts fixes what the reader accepts, which
 * defaults it fills in and how its errors begin. Round trips of the default record and of one with
 * every field changed then show that nothing is lost on the way.
 */
#include "config/app_config.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config_print.hpp"
#include "json/nested_arrays.hpp"
#include "json/reader.hpp"
#include "json/tree.hpp"

namespace tovane::config {
namespace {

// The exact text of a default record, with members in the order the array form of the record also
// follows. It has no newline after the closing brace.
constexpr std::string_view default_file =
    "{\n"
    "  \"engine_url\": \"http://localhost:8765\",\n"
    "  \"launch_agent\": \"com.kestrane.tovane\",\n"
    "  \"start_cmd\": null,\n"
    "  \"stop_cmd\": null,\n"
    "  \"shortcut\": \"Alt+Space\",\n"
    "  \"check_updates\": true,\n"
    "  \"update_endpoint\": null,\n"
    "  \"managed_engine\": true,\n"
    "  \"ollama_managed\": true,\n"
    "  \"reuse_external_engine\": true,\n"
    "  \"setup_completed\": null,\n"
    "  \"setup_progress\": null,\n"
    "  \"last_run_version\": null,\n"
    "  \"installed_bundle\": null,\n"
    "  \"pending_cloud_credentials\": null,\n"
    "  \"state_dir\": null,\n"
    "  \"servers\": [],\n"
    "  \"active_server\": null,\n"
    "  \"own_member_off\": false,\n"
    "  \"own_import_done\": false,\n"
    "  \"update_snoozed_until\": null\n"
    "}";

TEST(AppConfigText, DefaultsWriteTheTwentyThreeLineFile) {
  const std::string text = config_text(AppConfig{});
  EXPECT_EQ(text, default_file);
  // 21 members and two braces make 23 lines, which need 22 line breaks when the last line has
  // none.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 22);
  auto back = parse_app_config(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, AppConfig{});
}

TEST(AppConfigText, ServerEntriesAndOpaqueValuesUseThePrettyLayout) {
  AppConfig c;
  c.servers.push_back({"abc", "Team", "https://h:1", "ff", true, std::nullopt, "admin"});
  // The members are given as z before a and y before b, while the expected text has them sorted at
  // both depths. An empty object stays on one line as {}, unlike the filled array around it.
  c.setup_progress = json::value::parse(R"({"z":[1,{}],"a":{"y":1,"b":2}})");
  const std::string text = config_text(c);
  EXPECT_NE(text.find("  \"setup_progress\": {\n"
                      "    \"a\": {\n"
                      "      \"b\": 2,\n"
                      "      \"y\": 1\n"
                      "    },\n"
                      "    \"z\": [\n"
                      "      1,\n"
                      "      {}\n"
                      "    ]\n"
                      "  },\n"),
            std::string::npos)
      << text;
  // The absent device_id is written as null and not left out, so an entry shows its seven members
  // whatever they hold.
  EXPECT_NE(text.find("  \"servers\": [\n"
                      "    {\n"
                      "      \"id\": \"abc\",\n"
                      "      \"name\": \"Team\",\n"
                      "      \"url\": \"https://h:1\",\n"
                      "      \"cert_fp\": \"ff\",\n"
                      "      \"own\": true,\n"
                      "      \"device_id\": null,\n"
                      "      \"role\": \"admin\"\n"
                      "    }\n"
                      "  ],\n"),
            std::string::npos)
      << text;
}

struct read_row {
  std::string_view name;
  std::string text;
  bool accepted;
  // Called with the parsed record of an accepted row; left empty where acceptance alone is the
  // point.
  std::function<void(const AppConfig&)> check = {};
  // The start of the expected error. An empty one matches every text, so such a row shows just
  // that the input is refused.
  std::string_view error_start = {};
};

TEST(AppConfigText, ReadingRules) {
  // The limit lies between these two values: nested_arrays(126) inside the object is read,
  // nested_arrays(127) is refused.
  const std::string deep_ok = std::string(R"({"setup_progress":)") + kit::nested_arrays(126) + "}";
  const std::string deep_bad = std::string(R"({"setup_progress":)") + kit::nested_arrays(127) + "}";
  // One element more than the record's 21 fields. Its first null would not do for engine_url
  // either, yet the row expects the length error, so a wrong length wins over a wrong element.
  std::string array22 = "[";
  for (int i = 0; i < 22; ++i) array22 += i == 0 ? "null" : ",null";
  array22 += "]";

  // clang-format off
  const read_row rows[] = {
      {"empty object gives defaults", "{}", true, [](const AppConfig& c) { EXPECT_EQ(c, AppConfig{}); }},
      {"one member", R"({"shortcut":"Ctrl+K","unknown":[1,{"x":2}]})", true,
       [](const AppConfig& c) {
         EXPECT_EQ(c.shortcut, "Ctrl+K");
         // Comparing the whole record shows that the unknown member left no trace and the other
         // fields kept their defaults.
         AppConfig expected;
         expected.shortcut = "Ctrl+K";
         EXPECT_EQ(c, expected);
       }},
      {"unknown keys may repeat", R"({"x":1,"x":2,"Shortcut":"no"})", true,
       [](const AppConfig& c) { EXPECT_EQ(c.shortcut, "Alt+Space"); }},
      {"known key twice", R"({"shortcut":"a","shortcut":"a"})", false, {}, "duplicate field `shortcut`"},
      {"known key twice in a server entry", R"({"servers":[{"id":"a","id":"a"}]})", false, {}, "duplicate field `id`"},
      {"known entry key twice outside servers is fine", R"({"other":[{"id":1,"id":2}]})", true},
      {"text field null", R"({"engine_url":null})", false, {}, "invalid type: null, expected a string"},
      {"flag as string", R"({"check_updates":"false"})", false, {}, "invalid type: string \"false\", expected a boolean"},
      {"flag as number", R"({"managed_engine":1})", false, {}, "invalid type: integer `1`, expected a boolean"},
      {"optional text as number", R"({"update_snoozed_until":17})", false},
      {"optional text null and empty", R"({"start_cmd":null,"stop_cmd":""})", true,
       [](const AppConfig& c) {
         EXPECT_FALSE(c.start_cmd);
         EXPECT_EQ(c.stop_cmd, "");
       }},
      {"optional values", R"({"setup_progress":{"b":1,"a":2},"installed_bundle":null,"pending_cloud_credentials":0})", true,
       [](const AppConfig& c) {
         ASSERT_TRUE(c.setup_progress);
         // The text names b first; a comes first here because the reader sorts the members of
         // opaque values.
         EXPECT_EQ(c.setup_progress->begin().key(), "a");
         EXPECT_FALSE(c.installed_bundle);
         EXPECT_EQ(c.pending_cloud_credentials, json::value(0));
       }},
      {"opaque duplicate keeps last", R"({"setup_progress":{"k":1,"k":2}})", true,
       [](const AppConfig& c) { EXPECT_EQ((*c.setup_progress)["k"], 2); }},
      {"servers null", R"({"servers":null})", false, {}, "invalid type: null, expected a sequence"},
      {"server entry forms", R"({"servers":[{},["i","n","u"],["i","n","u","f",true,null,"r"],{"ID":"x","device_id":""}]})", true,
       [](const AppConfig& c) {
         // An entry may be an object or an array. The array fills the fields in order, so
         // ["i","n","u"] sets id, name and url and leaves the other four at their defaults.
         ASSERT_EQ(c.servers.size(), 4u);
         EXPECT_EQ(c.servers[0], ServerEntry{});
         EXPECT_EQ(c.servers[1], (ServerEntry{"i", "n", "u", "", false, std::nullopt, ""}));
         EXPECT_EQ(c.servers[2], (ServerEntry{"i", "n", "u", "f", true, std::nullopt, "r"}));
         // Member names are case-sensitive: "ID" is an unknown key and leaves id empty.
         EXPECT_EQ(c.servers[3].id, "");
         // An empty device_id is a value of its own and must not become absent.
         EXPECT_EQ(c.servers[3].device_id, "");
       }},
      {"server entry of eight values", R"({"servers":[["1","2","3","4",true,null,"7","8"]]})", false, {},
       "invalid length 8, expected struct ServerEntry with 7 elements"},
      {"server entry as string", R"({"servers":["x"]})", false, {}, "invalid type: string \"x\", expected struct ServerEntry"},
      {"server own as 1", R"({"servers":[{"own":1}]})", false},
      {"server name null", R"({"servers":[{"name":null}]})", false},
      {"array form", R"(["http://e"])", true,
       [](const AppConfig& c) {
         AppConfig expected;
         expected.engine_url = "http://e";
         EXPECT_EQ(c, expected);
       }},
      {"array form reaches servers", R"(["a","b",null,null,"s",false,null,true,true,true,null,null,null,null,null,null,[["x"]]])", true,
       [](const AppConfig& c) {
         // Position decides the field in the array form: index 5 is check_updates, here false, and
         // index 16 is servers.
         EXPECT_FALSE(c.check_updates);
         ASSERT_EQ(c.servers.size(), 1u);
         // The inner ["x"] is itself an entry in array form, so its one value lands in id.
         EXPECT_EQ(c.servers[0].id, "x");
       }},
      {"array form duplicate in servers entry", R"([null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,[{"role":"a","role":"b"}]])", false,
       {}, "duplicate field `role`"},
      {"array of 22", array22, false, {}, "invalid length 22, expected struct AppConfig with 21 elements"},
      {"top-level null", "null", false, {}, "invalid type: null, expected struct AppConfig"},
      {"top-level string", R"("x")", false},
      {"empty text", "", false},
      {"byte-order mark", "\xEF\xBB\xBF{}", false, {}, "byte-order mark"},
      {"invalid utf8", "{\"shortcut\":\"\xFF\"}", false, {}, "invalid UTF-8"},
      {"trailing comma", R"({"shortcut":"a",})", false},
      {"nesting at the limit", deep_ok, true},
      {"nesting past the limit", deep_bad, false, {}, "recursion limit exceeded"},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto c = parse_app_config(r.text);
    // A failed expectation prints the reader's error, or "accepted" when a text was read that
    // should have been refused.
    ASSERT_EQ(c.has_value(), r.accepted) << (c ? std::string("accepted") : c.error());
    // Calling an empty std::function throws, so rows without a check have to be skipped here.
    if (c && r.check) r.check(*c);
    if (!c) {
      EXPECT_TRUE(c.error().starts_with(r.error_start)) << c.error();
    }
  }
}

// A parsed tree holds one member per name, so a repeated key can no longer be seen in this form.
// The kinds of the values are still checked, and here the error is compared whole, with the
// field's name at its end.
TEST(AppConfigText, ValueFormHasNoDuplicateRuleButTheSameKinds) {
  auto from_value = read_app_config(json::value::parse(R"({"servers":[{"id":"a"}],"engine_url":"e"})"));
  ASSERT_TRUE(from_value);
  EXPECT_EQ(from_value->servers.at(0).id, "a");
  auto bad = read_app_config(json::value::parse(R"({"update_snoozed_until":5})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid type: integer `5`, expected a string or null for `update_snoozed_until`");
}

// Gives all 21 fields a value that differs from its default, so a field that the writer or the
// reader drops makes the round trip unequal.
AppConfig unusual_record() {
  AppConfig c;
  c.engine_url = "";
  // The zero byte is appended as a string of its own, because a literal turned into std::string
  // ends at its first zero byte. The escapes around it cover both short forms such as \t and
  // control characters without one.
  c.launch_agent = "tab\tquote\"back\\slash/nl\ncr\rbell\x07nul" + std::string(1, '\0') + "end";
  c.start_cmd = "\u00e9\u4e2d\U0001F600 \x7f";
  // Empty but present, which must come back as "" and not as null.
  c.stop_cmd = "";
  c.shortcut = "Ctrl+Shift+\u00df";
  c.check_updates = false;
  c.update_endpoint = "https://u/\u2028x";
  c.managed_engine = false;
  c.ollama_managed = false;
  c.reuse_external_engine = false;
  c.setup_completed = "1700000000";
  // Records hold opaque values with sorted members, as every reader leaves them.
  c.setup_progress =
      json::with_sorted_members(json::value::parse(R"({"z":{"b":[1,2.5,-3,1e300,"s",null,true],"a":{}},"a":[]})"));
  c.last_run_version = "2.1.15";
  c.installed_bundle = json::value("just a string");
  c.pending_cloud_credentials = json::value::parse(R"([{"token":"t\u0001"}])");
  c.state_dir = "  /spaced dir  ";
  // The entries mix an empty device_id with absent ones and use the id "dup" twice, so a reader
  // that merged entries or turned "" into null would be noticed.
  c.servers = {{"me-0123456789ab", "Mine", "https://127.0.0.1:9", std::string(64, 'a'), true, "dev-1", "admin"},
               {"", "", "", "", false, "", ""},
               {"dup", "A", "u", "f", false, std::nullopt, "member"},
               {"dup", "B", "u", "f", false, std::nullopt, "member"}};
  c.active_server = "dup";
  c.own_member_off = true;
  c.own_import_done = true;
  c.update_snoozed_until = "1700086400";
  return c;
}

TEST(AppConfigText, WhatIsWrittenReadsBackEqual) {
  for (const AppConfig& c : {AppConfig{}, unusual_record()}) {
    auto back = parse_app_config(config_text(c));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c);
    // The value form of the record (get_config's answer) reads back the same way.
    auto from_value = read_app_config(to_json(c));
    ASSERT_TRUE(from_value);
    EXPECT_EQ(*from_value, c);
  }
}

TEST(AppConfigText, NullOpaqueValueReadsBackAbsent) {
  AppConfig c;
  // The optional is set here, but to a JSON null. The file has one null for both cases, so the
  // text equals the default one and reading gives an absent value.
  c.pending_cloud_credentials = json::value(nullptr);
  const std::string text = config_text(c);
  EXPECT_EQ(text, default_file);
  EXPECT_FALSE(parse_app_config(text)->pending_cloud_credentials);
}

}  // namespace
}  // namespace tovane::config
