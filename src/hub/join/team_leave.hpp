#pragma once
// Leaving the active team server: its device key and (unless it is this machine's own) its entry
// are forgotten, the active server is cleared, and the local team proxy and its monitor stop unless
// a join made them for a new active server meanwhile. Nothing is sent to the server.

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/command_result.hpp"

namespace tovane::hub {

// Saves hub-keys.json first, then config.json, then stops the proxy run unless it serves the server
// active by then (a run that a join or a start made meanwhile stays); the first failed save ends it
// with its text and nothing is undone. A config.json that
// cannot be read fails it with the read error's text before anything is written. Blocking;
// TeamRuntime must be registered.
result<void> leave_team(framework::app& app);

// The team_leave command: leave_team on the blocking pool; null or the error text.
boost::asio::awaitable<framework::command_result> team_leave(framework::app& app);

}  // namespace tovane::hub
