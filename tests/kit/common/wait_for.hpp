#pragma once
// The one way a test waits for an effect: a condition polled until it holds or a deadline passes.

#include <chrono>
#include <functional>

namespace tovane::kit {

// Checks pred() until it holds or the real-time deadline passes, then checks once more; answers
// whether it held. Polls often at first and every longest_poll at most later, so long waits stay
// cheap on a loaded machine (a costly pred, such as a screenshot and its check, asks for a longer
// one). Blocks the calling thread; pred runs on it under no lock.
bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds deadline,
              std::chrono::milliseconds longest_poll = std::chrono::milliseconds(100));

}  // namespace tovane::kit
