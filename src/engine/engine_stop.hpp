#pragma once
// Stopping engines: the child this app started, and a stale engine by its process id.

#include <cstdint>

namespace tovane::framework {
class app;
}

namespace tovane::engine {

// Kills and reaps the engine child this app started (when one is held), then forgets its URL.
// An engine this app only reused keeps running. Never fails; blocks until the child has ended.
void stop_engine(framework::app& app);

// The exit path's call: the same as stop_engine.
inline void stop_started_engine(framework::app& app) { stop_engine(app); }

// Runs "taskkill /PID {pid} /F" and waits for it; every outcome is ignored. Blocking.
void kill_process(std::uint64_t pid);

}  // namespace tovane::engine
