/*
 * Reads the URL while still holding the child lock, so both belong together.
 */
#include "engine/engine_runtime.hpp"

namespace tovane::engine {

std::optional<std::string> EngineRuntime::started_url() const {
  const auto child = child_.lock();
  if (!*child) return std::nullopt;
  return url_.get();
}

}  // namespace tovane::engine
