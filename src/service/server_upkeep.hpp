#pragma once
// The launch-time upkeep of a team server hosted on this machine.

#include <boost/asio/awaitable.hpp>

#include "framework/app.hpp"

namespace tovane::service {

// Task body, run once at launch: keeps this machine's own team server at the app's version and
// joins it. This build hosts no team server, so there is nothing to keep current.
inline boost::asio::awaitable<void> keep_local_server_current(framework::app&) { co_return; }

}  // namespace tovane::service
