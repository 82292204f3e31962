#pragma once
// Repairs this member's display name on the team server in use.

#include <boost/asio/awaitable.hpp>

#include "framework/app.hpp"

namespace tovane::hub {

// One check; true once nothing is left to repair. Stand-in until the repair is built.
inline boost::asio::awaitable<bool> repair_member_display_name(framework::app&) { co_return true; }

}  // namespace tovane::hub
