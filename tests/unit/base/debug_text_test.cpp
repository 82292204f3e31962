/*
 * Pins the exact text of the debug quoting with a table of inputs and results, then checks that
 * the optional form wraps that same quoting.
 */
#include "base/debug_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovane {
namespace {

// The last rows fix how broken UTF-8 is replaced. A sequence that starts validly but is cut short
// gives one U+FFFD, so e2 82 before z yields one. Bytes that cannot form a valid start give one
// each: ed a0 80 yields three, because a0 may not follow ed.
TEST(DebugQuoted, EscapesWhatDoesNotPrintAndKeepsTheRest) {
  struct row {
    const char* name;
    // A std::string rather than a C string, because the named escapes row holds a NUL and passes
    // its length of 4 to keep it.
    std::string text;
    // Raw literals spell out the backslashes expected in the output; rows written as ordinary
    // literals expect the character itself.
    std::string quoted;
  };
  // clang-format off
  const row rows[] = {
      {"plain ascii", "ok", R"("ok")"},
      {"empty", "", R"("")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"single quote stays", "it's", R"("it's")"},
      {"named escapes", std::string("\n\r\t\0", 4), R"("\n\r\t\0")"},
      {"other C0 controls", "\x01\x1b\x1f", R"("\u{1}\u{1b}\u{1f}")"},
      {"delete", "\x7f", R"("\u{7f}")"},
      {"C1 next line", "a\u0085b", R"("a\u{85}b")"},
      {"C1 first and last", "\u0080\u009f", R"("\u{80}\u{9f}")"},
      {"no-break space", "a\u00a0b", R"("a\u{a0}b")"},
      {"soft hyphen", "\u00ad", R"("\u{ad}")"},
      {"zero width and direction marks", "\u200b\u200c\u200d\u200e\u200f", R"("\u{200b}\u{200c}\u{200d}\u{200e}\u{200f}")"},
      {"line and paragraph separators", "\u2028\u2029", R"("\u{2028}\u{2029}")"},
      {"right-to-left override", "\u202e", R"("\u{202e}")"},
      {"byte order mark", "\ufeff", R"("\u{feff}")"},
      {"ideographic space", "\u3000", R"("\u{3000}")"},
      {"private use", "\ue000\U000f0000", R"("\u{e000}\u{f0000}")"},
      {"noncharacter", "\uffff", R"("\u{ffff}")"},
      {"combining accent", "e\u0301", R"("e\u{301}")"},
      {"tag character", "\U000e0041", R"("\u{e0041}")"},
      {"printable latin", "caf\u00e9", "\"caf\u00e9\""},
      {"printable other scripts", "\u65e5\u672c \u0416 \u20ac", "\"\u65e5\u672c \u0416 \u20ac\""},
      {"printable astral", "\U0001f600", "\"\U0001f600\""},
      {"replacement character itself", "\ufffd", "\"\ufffd\""},
      {"stray continuation byte", "a\x80z", "\"a\ufffdz\""},
      {"lead byte cut short", "a\xe2\x82z", "\"a\ufffdz\""},
      {"lead byte at the end", "a\xf0\x9f\x98", "\"a\ufffd\""},
      {"overlong form, one per byte", "\xc0\xaf", "\"\ufffd\ufffd\""},
      {"encoded surrogate, one per byte", "\xed\xa0\x80", "\"\ufffd\ufffd\ufffd\""},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\"\ufffd\ufffd\ufffd\ufffd\""},
      {"byte never in UTF-8", "\xff", "\"\ufffd\""},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(debug_quoted(r.text), r.quoted);
  }
}

// An absent value and an empty one must stay distinct: None against Some(""). The last case shows
// that escaping also applies inside Some.
TEST(DebugOptional, IsNoneOrSomeAroundTheQuotedText) {
  EXPECT_EQ(debug_optional(std::nullopt), "None");
  EXPECT_EQ(debug_optional(std::string_view("ok")), R"(Some("ok"))");
  EXPECT_EQ(debug_optional(std::string_view("")), R"(Some(""))");
  EXPECT_EQ(debug_optional(std::string_view("a\u0085b")), R"(Some("a\u{85}b"))");
}

}  // namespace
}  // namespace tovane
