/*
 * Checks the text form in which one start passes its arguments and working folder to another. The
 * first test writes messages and reads them back, so writer and reader are held to the same
 * format. The others feed the reader hand-made JSON through a shared table helper or a loop of
 * their own. Together they fix which departures from the format are tolerated and which make the
 * whole text no message.
 */
#include "framework/plugins/hand_over_message.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "json/nested_arrays.hpp"

namespace tovane::framework {
namespace {

// A text, whether it reads as a message, and the arguments and folder it reads as.
struct read_row {
  std::string name;
  std::string text;
  bool read;
  // For a refused text these two stay empty and are not compared.
  std::vector<std::string> args;
  std::string cwd;
};

// A failed assertion returns from this helper at once, so the rows after it go unchecked.
void expect_reads(std::span<const read_row> rows) {
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto read = read_hand_over(r.text);
    // Comparing with the expected outcome first keeps the dereferences below to rows that were
    // read.
    ASSERT_EQ(read.has_value(), r.read);
    if (!read) continue;
    EXPECT_EQ(read->args, r.args);
    EXPECT_EQ(read->cwd, r.cwd);
  }
}

// JSON text must be UTF-8, so a Latin-1 byte such as E9, or the encoded surrogate ED A0 80, makes
// the writer refuse the message instead of altering an argument.
TEST(hand_over_message, what_a_start_writes_reads_back_unchanged_or_is_refused_when_not_utf8) {
  struct row {
    std::string name;
    hand_over_message message;
    bool written;
  };
  const row rows[] = {
      {"deep link", {{"/opt/tovane", "tovane://open?x=1"}, "/home/user"}, true},
      {"no arguments, no folder", {{}, ""}, true},
      {"quotes, controls and non-ASCII", {{"a\"b\\c", "\n\t\x01", "caf\xC3\xA9"}, "/tmp/\xE4\xB8\xAD"}, true},
      {"argument not UTF-8", {{"/opt/tovane", "/home/user/caf\xE9.txt"}, "/home/user"}, false},
      {"folder not UTF-8", {{"/opt/tovane"}, "{\"args\"\xA3:[1,null,\"x\"]}"}, false},
      {"surrogate in an argument", {{"\xED\xA0\x80"}, "/"}, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto written = write_hand_over(r.message);
    ASSERT_EQ(written.has_value(), r.written);
    if (!written) continue;
    // The written text ends in a line feed, which the reader must accept as trailing white space.
    EXPECT_TRUE(written->ends_with("\n"));
    const auto read = read_hand_over(*written);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->args, r.message.args);
    EXPECT_EQ(read->cwd, r.message.cwd);
  }
}

// The two members are treated differently: a missing or non-array args refuses the text, while a
// missing or non-text cwd only leaves the folder empty. With args [1,null,"x"] and cwd 7, the
// result is the single argument x and no folder.
TEST(hand_over_message, the_reader_takes_text_arguments_and_refuses_what_is_not_such_an_object) {
  const read_row rows[] = {
      {"elements that are not text are passed over", R"({"args":[1,null,"x"],"cwd":7})", true, {"x"}, ""},
      {"no folder", R"({"args":[]})", true, {}, ""},
      {"no arguments", R"({"cwd":"/"})", false, {}, ""},
      {"arguments not an array", R"({"args":"x"})", false, {}, ""},
      {"not an object", R"(["x"])", false, {}, ""},
      {"not JSON", "{\"args\"\xA3:[1,null,\"x\"]}", false, {}, ""},
      {"empty", "", false, {}, ""},
  };
  expect_reads(rows);
}

// The last value counts even when its type is wrong: cwd "/x" followed by 1 gives an empty folder,
// not /x, and args ["a"] followed by "b" refuses the text.
TEST(hand_over_message, the_reader_takes_one_message_with_the_last_of_repeated_members) {
  // clang-format off
  const read_row rows[] = {
      {"line feed after the message", "{\"args\":[\"a\"],\"cwd\":\"/\"}\n", true, {"a"}, "/"},
      {"white space around", " \r\n{\"args\":[\"a\"]}\r\n\t", true, {"a"}, ""},
      {"byte-order mark", "\xEF\xBB\xBF{\"args\":[\"a\"]}", true, {"a"}, ""},
      {"repeated members take the last value",
       R"({"args":["a"],"cwd":"/x","args":["b","c"],"cwd":"/y"})", true, {"b", "c"}, "/y"},
      {"a last folder that is not text is no folder", R"({"args":["a"],"cwd":"/x","cwd":1})", true, {"a"}, ""},
      {"a last argument list that is not an array", R"({"args":["a"],"args":"b"})", false, {}, ""},
      {"escaped non-ASCII text", R"({"args":["caf\u00e9","\ud83d\ude00"]})", true, {"caf\xC3\xA9", "\xF0\x9F\x98\x80"}, ""},
      {"text after the message", "{\"args\":[\"a\"]}x", false, {}, ""},
      {"a second message", "{\"args\":[\"a\"]}\n{\"args\":[\"b\"]}\n", false, {}, ""},
      {"cut off", "{\"args\":[\"a\"", false, {}, ""},
      {"invalid UTF-8 in an argument", "{\"args\":[\"caf\xE9\"]}", false, {}, ""},
      {"lone surrogate escape in an argument", R"({"args":["\ud800"]})", false, {}, ""},
      {"raw control character in an argument", "{\"args\":[\"a\tb\"]}", false, {}, ""},
  };
  // clang-format on
  expect_reads(rows);
}

TEST(hand_over_message, bytes_after_a_nul_and_nesting_past_the_stored_limit_are_no_message) {
  using namespace std::string_literals;
  // No expected result is stored, since each of these texts must be refused.
  struct row {
    std::string name;
    std::string text;
  };
  // The s suffix keeps the NUL and the bytes after it in the string. Without it the text would end
  // at the NUL and be a valid message. In the second row the enclosing object adds one level to
  // the nested arrays.
  const row rows[] = {
      {"a NUL and text after the message", "{\"args\":[\"a\"]}\0{]"s},
      {"a member nested one level past the limit", "{\"args\":[\"a\"],\"x\":" + kit::nested_arrays(127) + "}"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_FALSE(read_hand_over(r.text));
  }
}

}  // namespace
}  // namespace tovane::framework
