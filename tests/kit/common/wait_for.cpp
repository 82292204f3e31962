/*
 * Polls a condition with pauses that double from 2 ms up to a cap, on the steady clock, so that a
 * change of the system time does not move the deadline.
 */
#include "common/wait_for.hpp"

#include <algorithm>
#include <thread>

namespace tovane::kit {

bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds deadline,
              std::chrono::milliseconds longest_poll) {
  using namespace std::chrono_literals;
  const auto end = std::chrono::steady_clock::now() + deadline;
  auto poll = 2ms;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    // Cut to the time left, so a long pause does not overshoot the deadline.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(poll, end - std::chrono::steady_clock::now()));
    poll = std::min<std::chrono::milliseconds>(poll * 2, longest_poll);
  }
  // With a deadline of zero the loop is skipped and this is the one check made.
  return pred();
}

}  // namespace tovane::kit
