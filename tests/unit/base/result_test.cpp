/*
 * Drives result through a small digit parser and through move-only and void payloads, on both its
 * value and its error side.
 */
#include "base/result.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace tovane {
namespace {

result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return fail("not a digit");
  return c - '0';
}

TEST(Result, CarriesValueOrErrorText) {
  auto good = parse_digit('7');
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, 7);
  auto bad = parse_digit('x');
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "not a digit");
  EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(Result, HoldsMoveOnlyValuesAndVoid) {
  result<std::unique_ptr<int>> r = std::make_unique<int>(3);
  // A unique_ptr cannot be copied, so value() is called on an rvalue to let it move out.
  auto owned = std::move(r).value();
  EXPECT_EQ(*owned, 3);
  result<void> done = ok();
  EXPECT_TRUE(done);
  result<void> failed = fail("boom");
  EXPECT_EQ(failed.error(), "boom");
}

}  // namespace
}  // namespace tovane
