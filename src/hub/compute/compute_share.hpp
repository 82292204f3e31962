#pragma once
// The compute_share command: offering this machine's engine, models and compute to the active team
// server (network on, sharing on, trust the server, offer), or withdrawing the offer.

#include <boost/asio/awaitable.hpp>

#include "framework/app.hpp"
#include "framework/command_result.hpp"

namespace tovane::hub {

// Sends its requests one after the other, 20 s each, and undoes nothing when a step fails.
// Answers {sharing, offered[, models]} or one text. Runs on the app's executor.
boost::asio::awaitable<framework::command_result> compute_share(framework::app& app, bool on);

}  // namespace tovane::hub
