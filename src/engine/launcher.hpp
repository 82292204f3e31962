#pragma once
// The engine launcher: makes sure an engine runs for this app and answers its base URL.

#include <string>

#include "base/result.hpp"

namespace tovane::config {
struct AppConfig;
}
namespace tovane::framework {
class app;
}

namespace tovane::engine {

// Answers the URL of the engine this app started; otherwise reuses an engine of this product at
// the configured engine_url (when reuse_external_engine is set), stopping a stale one from an
// earlier install first, or starts the bundled engine on a free loopback port with its data
// folder, environment and log. Never waits for a new engine to answer. Blocks up to about 6 s
// (nominal): call it from the main thread or the blocking pool, never from an async worker.
// Fails with "bundled engine not found" or "spawn engine failed: {system error}".
result<std::string> spawn_managed_engine(framework::app& app, const config::AppConfig& config);

// The launch step of the setup hook: when managed_engine is set and the bundled engine exists,
// spawns it; a failure is logged as "managed engine spawn failed: {error}". Blocking, as above.
void start_managed_engine_at_launch(framework::app& app, const config::AppConfig& config);

}  // namespace tovane::engine
