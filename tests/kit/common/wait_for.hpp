#pragma once
// The one way a test waits for an effect: a condition polled until it holds or a deadline passes.

#include <chrono>
#include <functional>

namespace tovane::kit {

// Checks pred() until it holds or the real-time deadline passes, then checks once more; answers
// whether it held. Polls often at first and every 100 ms at most later, so long waits stay cheap on
// a loaded machine. Blocks the calling thread; pred runs on it under no lock.
bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds deadline);

}  // namespace tovane::kit
