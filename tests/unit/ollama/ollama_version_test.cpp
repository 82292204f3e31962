/*
 * Table-driven checks of how version text becomes a list of numbers and how two such lists are
 * ordered. The ordering rows pass their text through version_parts before version_is_older, so
 * they also rest on the parsing rules set by the first table.
 */
#include "ollama/ollama_version.hpp"

#include <gtest/gtest.h>

namespace tovane::ollama {
namespace {

using parts = std::vector<std::uint64_t>;

TEST(OllamaVersion, PartsOfVersionTexts) {
  struct row {
    std::string_view text;
    parts expected;
  };
  // Text from a - or + onward is dropped, and a segment that is not a plain number in range counts
  // as 0. So " 1.2.3" gives 0, 2, 3 because the space spoils the first segment, and the value one
  // past the 64-bit maximum gives 0 instead of wrapping.
  const row rows[] = {
      {"0.5.7", {0, 5, 7}},
      {"v0.5.7", {0, 5, 7}},
      {"vVv0.5.7", {0, 5, 7}},
      {"0.5.7-rc1", {0, 5, 7}},
      {"0.5.7+abc", {0, 5, 7}},
      {"1.x.3", {1, 0, 3}},
      {"1..2", {1, 0, 2}},
      {"", {0}},
      {"abc", {0}},
      {"-rc1", {0}},
      {"18446744073709551616", {0}},
      {"18446744073709551615", {18446744073709551615ull}},
      {" 1.2.3", {0, 2, 3}},
      {"1.2.", {1, 2, 0}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(version_parts(r.text), r.expected);
  }
}

TEST(OllamaVersion, OlderComparesNumberByNumber) {
  // Missing trailing numbers count as 0, so 0.5 and 0.5.0 are equal, and a suffix has no weight in
  // the order.
  struct row {
    std::string_view a, b;
    bool older;
  };
  // clang-format off
  const row rows[] = {
      {"0.9.9", "0.10.0", true},
      {"0.10.0", "0.9.9", false},
      {"0.5", "0.5.0", false},
      {"0.5.0", "0.5", false},
      {"0.5.7", "0.6.0", true},
      {"0.6.0-rc1", "0.6.0", false},
      {"0.6.0", "0.6.0", false},
      {"dev", "0.6.0", true},
      {"0.5", "0.5.1", true},
      {"18446744073709551615", "1", false},
  };
  // clang-format on
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.a) + " vs " + std::string(r.b));
    EXPECT_EQ(version_is_older(version_parts(r.a), version_parts(r.b)), r.older);
  }
}

}  // namespace
}  // namespace tovane::ollama
