/*
 * Checks encode_path_segment against a table: ASCII letters, digits, '-', '_' and '~' come back
 * unchanged, and the other bytes tried, '.' among them, become %XX in upper-case hex.
 */
#include "net/path_segment.hpp"

#include <gtest/gtest.h>

namespace tovane::net {
namespace {

TEST(path_segment, keeps_only_unreserved_letters_digits_and_marks) {
  struct row {
    std::string_view in, out;
  };
  // The explicit length 10 keeps the trailing NUL in the view.
  const std::vector<row> rows = {
      {"node-1_a~Z9", "node-1_a~Z9"},
      {"", ""},
      {"..", "%2E%2E"},
      {"v1.2", "v1%2E2"},
      {"../admin", "%2E%2E%2Fadmin"},
      {"a/b?c#d%e", "a%2Fb%3Fc%23d%25e"},
      {"sp ace+plus", "sp%20ace%2Bplus"},
      {std::string_view("cr\rlf\nnul\0", 10), "cr%0Dlf%0Anul%00"},
      {"\xc3\xa9", "%C3%A9"},
      {"back\\slash", "back%5Cslash"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.out);
    EXPECT_EQ(encode_path_segment(r.in), r.out);
  }
}

}  // namespace
}  // namespace tovane::net
