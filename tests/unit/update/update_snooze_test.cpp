/*
 * Compares the snooze text from the config with a given moment, in whole seconds since 1970. Only
 * a readable unsigned 64-bit number later than that moment snoozes; absent or malformed text never
 * blocks the updates.
 */
#include "update/update_snooze.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovane::update {
namespace {

TEST(UpdateSnooze, SnoozedOnlyByANumberStrictlyLaterThanNow) {
  // A fixed moment makes the boundary exact: 1800000000 itself no longer snoozes, 1800000001 still
  // does.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  struct row {
    std::optional<std::string> until;
    bool snoozed;
  };
  // clang-format off
  const std::vector<row> rows = {
      {std::nullopt, false},
      {"1800000001", true},
      {"1800000000", false},
      {"1799999999", false},
      {"+1800000001", true},
      {"  1800000001\r\n", true},
      {"\xC2\xA0" "1800000001\xE2\x80\xA8", true},  // U+00A0 and U+2028
      {"\xE3\x80\x80" "1800000001", true},          // U+3000
      {"\xEF\xBB\xBF" "1800000001", false},         // U+FEFF is no white space
      {"\xE2\x80\x8B" "1800000001", false},         // nor is U+200B
      {"18446744073709551615", true},
      {"18446744073709551616", false},
      {"", false},
      {"+", false},
      {"-", false},
      {"-1800000001", false},
      {"17e9", false},
      {"1800000001x", false},
      {"1800 000001", false},
      {"1800000001.5", false},
      {"++1800000001", false},
      {"\xFF" "1800000001", false},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(r.until.value_or("(absent)"));
    config::AppConfig c;
    c.update_snoozed_until = r.until;
    EXPECT_EQ(is_update_snoozed(c, now), r.snoozed);
  }
  // A clock before 1970 counts as second 0, not as a negative number. At -50 seconds "1" therefore
  // snoozes, since 1 > 0, while "0" does not, since 0 > 0 is false.
  config::AppConfig before_1970;
  before_1970.update_snoozed_until = "1";
  EXPECT_TRUE(is_update_snoozed(before_1970, std::chrono::system_clock::time_point(std::chrono::seconds(-50))));
  before_1970.update_snoozed_until = "0";
  EXPECT_FALSE(is_update_snoozed(before_1970, std::chrono::system_clock::time_point(std::chrono::seconds(-50))));
}

}  // namespace
}  // namespace tovane::update
