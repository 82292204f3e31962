/*
 * Applies the clock's speed to blocking sleeps and to the shared timer grid.
 */
#include "base/clock.hpp"

#include <thread>

namespace tovane {

std::chrono::steady_clock::time_point clock::coalesced(std::chrono::steady_clock::time_point due) const {
  const duration grid = real(std::chrono::milliseconds(250));
  // A very high speed can round the grid to zero, and the remainder below would divide by it.
  if (grid <= duration::zero()) return due;
  const auto since_epoch = due.time_since_epoch();
  const auto rest = since_epoch % grid;
  // On a 250 ms grid, 1100 ms leaves 100 and moves up to 1250 ms; 1000 ms stays.
  return rest == duration::zero() ? due : due + (grid - rest);
}

void clock::sleep_blocking(duration nominal) const { std::this_thread::sleep_for(real(nominal)); }

}  // namespace tovane
