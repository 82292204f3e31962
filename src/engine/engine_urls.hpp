#pragma once
// Where the engine is reached: the effective URL (the route override, the team proxy, while a team
// server is active) and the local URL (always this machine's engine). Both are returned exactly as
// stored.

#include <optional>
#include <string>

namespace tovane::framework {
class app;
}

namespace tovane::engine {

// EngineRuntime's route override, else the URL of the engine this app started, else the configured
// URL. Never fails, never waits but for brief locks. Any thread.
std::string effective_engine_url(framework::app& app, const std::string& configured_url);

// The URL of the engine this app started, else the configured engine_url (loaded afresh); never
// the team proxy. Any thread; reads "config.json".
std::string local_engine_url(framework::app& app);

// A copy of EngineRuntime's route override; absent when the state is not registered or no route
// is set. Any thread.
std::optional<std::string> engine_route_override(framework::app& app);

}  // namespace tovane::engine
