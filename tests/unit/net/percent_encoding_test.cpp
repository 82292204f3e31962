/*
 * Covers percent_decode, percent_encode with a byte test chosen by the caller, and
 * hex_digit_value, which gives -1 for a non-digit.
 */
#include "net/percent_encoding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tovane::net {
namespace {

TEST(PercentDecode, DecodesEachEscapeOnceAndKeepsBrokenOnesAsWritten) {
  struct row {
    std::string_view text, decoded;
  };
  // "%2541" gives "%41", not "A": a decoded '%' is not read again. In "%zz%41" the broken escape
  // stays and decoding goes on after it.
  for (const row r : {row{"a%41b", "aAb"}, row{"%41", "A"}, row{"%4a%4A", "JJ"}, row{"%", "%"}, row{"%4", "%4"},
                      row{"a%4", "a%4"}, row{"%zz%41", "%zzA"}, row{"%2541", "%41"},
                      row{"%00", std::string_view("\0", 1)}, row{"%E2%82%AC", "\xE2\x82\xAC"}, row{"", ""}}) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(percent_decode(r.text), r.decoded);
  }
}

TEST(PercentEncode, EscapesExactlyTheGivenSetInUpperCaseHex) {
  const auto slash_and_high = [](unsigned char b) { return b == '/' || b >= 0x80; };
  // The predicate alone decides, so '%' stays bare here. With this set a literal "%41" would not
  // survive encoding and decoding.
  EXPECT_EQ(percent_encode("a/b\xE2\x82\xAC%", slash_and_high), "a%2Fb%E2%82%AC%");
  EXPECT_EQ(percent_decode(percent_encode("a/b\xE2\x82\xAC", slash_and_high)), "a/b\xE2\x82\xAC");
  EXPECT_EQ(percent_encode(std::string_view("\0 ", 2), [](unsigned char) { return true; }), "%00%20");
  EXPECT_EQ(hex_digit_value('f'), 15);
  EXPECT_EQ(hex_digit_value('G'), -1);
}

}  // namespace
}  // namespace tovane::net
