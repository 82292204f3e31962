/*
 * Checks that the clock rounds due times up to a shared grid, whose real step shrinks as the clock
 * speeds up: 250 ms at speed 1, 250 us at speed 1000.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "base/clock.hpp"

namespace tovane {
namespace {

using namespace std::chrono_literals;

TEST(Clock, CoalescedTimesFallOnOneGridNeverEarlierAndAtMostOneStepLater) {
  struct row {
    double speed;
    std::chrono::steady_clock::duration step;
  };
  for (const row r : {row{1.0, 250ms}, row{1000.0, 250us}}) {
    SCOPED_TRACE(r.speed);
    const tovane::clock c(r.speed);
    const auto base = c.now();
    for (const auto offset : {0ms, 1ms, 40ms, 4000ms, 10001ms}) {
      const auto due = base + c.real(offset);
      const auto at = c.coalesced(due);
      EXPECT_GE(at, due);
      EXPECT_LT(at - due, r.step);
      EXPECT_EQ(at.time_since_epoch() % r.step, std::chrono::steady_clock::duration::zero());
      // A time already on the grid must stay put.
      EXPECT_EQ(c.coalesced(at), at);
    }
    // Two timers due within one step of the grid wake together.
    const auto first = c.coalesced(base);
    // As first lies on the grid, both times round up to first + step.
    EXPECT_EQ(c.coalesced(first + r.step / 3), c.coalesced(first + r.step * 2 / 3));
  }
}

}  // namespace
}  // namespace tovane
