#pragma once
// The periodic self-update check.

#include <boost/asio/awaitable.hpp>

#include "framework/app.hpp"

namespace tovane::update {

// Task body: checks for an update every 4 hours and keeps the pending one in UpdateRuntime. This
// build has no self-update, so the task ends at once and nothing is pending.
inline boost::asio::awaitable<void> update_check_loop(framework::app&) { co_return; }

}  // namespace tovane::update
