#pragma once
// The periodic self-update check.

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "framework/application.hpp"

namespace tovane::update {

// The wait after each pass, counted from the pass's end.
inline constexpr std::chrono::hours check_interval{4};

// Task body, never ends: checks at once and then 4 hours after each pass; "none" clears the
// pending update, "update" stores it and, unless update prompts are snoozed, sends it as
// "tovane://update-available"; an error leaves it. The waits go through the clock seam.
boost::asio::awaitable<void> update_check_loop(framework::application& app);

}  // namespace tovane::update
