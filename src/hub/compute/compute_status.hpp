#pragma once
// The compute_status command: whether the local engine shares its models and what this member has
// offered to the active team server.

#include <boost/asio/awaitable.hpp>

#include "framework/app.hpp"
#include "framework/command_result.hpp"

namespace tovane::hub {

// {available: false} without a compute target; else {available, sharing, offered, accepts,
// models, server}, asking the engine, then the server, 8 s each. Fails only when the pinned client
// cannot be built ("ongeldige vingerafdruk"). Runs on the app's executor.
boost::asio::awaitable<framework::command_result> compute_status(framework::app& app);

}  // namespace tovane::hub
