#pragma once
// The team proxy's address as the rest of the shell asks for it.

#include <optional>
#include <string>

#include "framework/app.hpp"
#include "hub/team_runtime.hpp"

namespace tovane::hub {

// A copy of TeamRuntime's proxy URL; absent when the state is not registered or no team proxy runs.
// Any thread.
inline std::optional<std::string> team_proxy_url(framework::app& app) {
  const auto* team = app.try_state<TeamRuntime>();
  return team ? team->proxy_url() : std::nullopt;
}

}  // namespace tovane::hub
