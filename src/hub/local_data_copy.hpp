#pragma once
// Copies the local engine's projects, conversations and agents into the own team server.

#include <boost/asio/awaitable.hpp>

#include "framework/app.hpp"

namespace tovane::hub {

// Runs until one copy has gone through; never fails. Stand-in until the copy is built.
inline boost::asio::awaitable<void> copy_local_data(framework::app&) { co_return; }

}  // namespace tovane::hub
