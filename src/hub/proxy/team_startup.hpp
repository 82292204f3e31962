#pragma once
// Starting the team runtime at launch: the local team proxy for the active team server.

#include "framework/app.hpp"

namespace tovane::hub {

// Starts the team proxy for the active server and records its URL in TeamRuntime; reports its own
// failures and never fails to its caller. Runs synchronously. This build has no team proxy yet, so
// no proxy runs and the local engine is used directly.
inline void start_team_runtime(framework::app&) {}

}  // namespace tovane::hub
