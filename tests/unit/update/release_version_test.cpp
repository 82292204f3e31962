/*
 * Checks how release versions are parsed, ordered and written back, and how an announced download
 * size is read from header text. In both, malformed or overflowing text must be refused and never
 * cut down to a usable value.
 */
#include "update/release_version.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/content_length.hpp"

namespace tovane::update {
namespace {

TEST(ReleaseVersion, OrdersByTheSemanticVersioningRules) {
  // Each row: a < b.
  const std::vector<std::pair<std::string, std::string>> ascending = {
      {"2.1.9", "2.1.15"},
      {"2.1.15", "10.0.0"},
      {"2.1.15", "2.2.0"},
      {"2.2.0-rc.1", "2.2.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0-9", "1.0.0-10"},
      {"1.0.0-99", "1.0.0-a"},
      {"1.0.0-Z", "1.0.0-a"},
      {"18446744073709551614.0.0", "18446744073709551615.0.0"},
  };
  // Numeric parts compare as numbers, so 9 comes before 15. A pre-release precedes its release, a
  // numeric identifier precedes a textual one, and text compares by ASCII code: "Z" is 90 and "a"
  // is 97. The last row reaches the largest 64-bit value.
  for (const auto& [a, b] : ascending) {
    SCOPED_TRACE(a + " < " + b);
    const auto va = parse_release_version(a), vb = parse_release_version(b);
    ASSERT_TRUE(va && vb);
    EXPECT_EQ(compare(*va, *vb), std::strong_ordering::less);
    // Comparing the other way round as well catches an order that answers "less" for both
    // directions.
    EXPECT_EQ(compare(*vb, *va), std::strong_ordering::greater);
  }
  const auto plain = parse_release_version("2.1.15"), built = parse_release_version("2.1.15+7");
  ASSERT_TRUE(plain && built);
  EXPECT_EQ(compare(*built, *plain), std::strong_ordering::equal) << "build metadata is no part of the order";
  // Build metadata is ignored when comparing but has to survive being written back.
  EXPECT_EQ(to_text(*built), "2.1.15+7");
  EXPECT_EQ(to_text(*parse_release_version("1.0.0-rc.1+exp.sha.5114f85")), "1.0.0-rc.1+exp.sha.5114f85");
}

TEST(ReleaseVersion, RefusesTextsThatAreNoSemanticVersion) {
  // Among the refused texts are leading zeros, empty identifiers, outer spaces and
  // 18446744073709551616, one more than 64 bits can hold.
  for (const std::string text :
       {"v2.2.0", "2.2", "2.2.0.1", "02.2.0", "2.02.0", "2.2.0-", "2.2.0-01", "2.2.0+", "2.2.0-a..b", "2.2.0+b..c",
        "2.2.0-a_b", "", " 2.2.0", "2.2.0 ", "-1.0.0", "18446744073709551616.0.0", "1.0.99999999999999999999"}) {
    SCOPED_TRACE(text);
    const auto parsed = parse_release_version(text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "invalid semantic version");
  }
  // A leading zero is refused in a numeric pre-release part, as in "-01", but a single 0 is valid
  // there and 007 is valid in build metadata.
  EXPECT_TRUE(parse_release_version("2.2.0-0.3.7+007"));
}

TEST(ContentLength, AnnouncedTotalReadsOnlyAPlainUnsignedNumber) {
  struct row {
    std::optional<std::string> header;
    std::optional<std::uint64_t> total;
  };
  // One leading plus is accepted; a minus, spaces and trailing characters are not. A value above
  // the 64-bit maximum gives no total instead of wrapping round, and "0" is a real total, distinct
  // from a missing header.
  const std::vector<row> rows = {
      {"2048", 2048},
      {"+2048", 2048},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},
      {"2048x", std::nullopt},
      {"-5", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++5", std::nullopt},
      {"", std::nullopt},
      {" 5", std::nullopt},
      {"5\x01", std::nullopt},
      {"1e3", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.header.value_or("(missing)"));
    // The view points into the row's own string, which outlives the call.
    EXPECT_EQ(announced_total(r.header ? std::optional<std::string_view>(*r.header) : std::nullopt), r.total);
  }
}

}  // namespace
}  // namespace tovane::update
