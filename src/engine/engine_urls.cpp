/*
 * Picks the engine's address from the runtime state and the configuration. The effective address
 * tries the route override first and the local one skips it; both then prefer the started engine's
 * URL to the configured one.
 */
#include "engine/engine_urls.hpp"

#include <optional>

#include "config/config_file.hpp"
#include "engine/engine_runtime.hpp"
#include "framework/app.hpp"

namespace tovane::engine {
namespace {

std::optional<std::string> started_engine_url(framework::app& app) {
  auto* runtime = app.try_state<EngineRuntime>();
  // Without a registered EngineRuntime there is no started URL, and callers fall back to the
  // configured one.
  return runtime != nullptr ? runtime->url() : std::nullopt;
}

}  // namespace

std::optional<std::string> engine_route_override(framework::app& app) {
  auto* runtime = app.try_state<EngineRuntime>();
  return runtime != nullptr ? runtime->route_override() : std::nullopt;
}

std::string effective_engine_url(framework::app& app, const std::string& configured_url) {
  if (auto route = engine_route_override(app)) return *route;
  if (auto started = started_engine_url(app)) return *started;
  return configured_url;
}

std::string local_engine_url(framework::app& app) {
  const auto config = config::load_config();
  if (auto started = started_engine_url(app)) return *started;
  return config.engine_url;
}

}  // namespace tovane::engine
