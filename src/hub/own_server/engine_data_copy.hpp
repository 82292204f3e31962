#pragma once
// Copies the local engine's projects, conversations and agents into the own team server.

#include <boost/asio/awaitable.hpp>

#include "framework/app.hpp"

namespace tovane::hub {

// Runs once per launch, as the last step of the own-server join, until one copy has gone through
// (own_import_done); never fails. Ends at once, without a request or a line, while this app is
// not the own server's member with a stored key. Writes one summary line.
boost::asio::awaitable<void> copy_engine_data(framework::app& app);

}  // namespace tovane::hub
