#pragma once
// How many items wait for this device on the local engine: incoming pairing requests, hub offers
// and hub requests.

#include <cstdint>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "framework/command_result.hpp"

namespace tovane::framework {
class app;
}

namespace tovane::local {

// The sum of the three lists' lengths at base (trailing "/" removed); each request is bounded by
// 2 s (nominal). A source that cannot be reached, times out or answers anything but an object
// holding its member as an array counts 0, whatever the status. Never fails. Async runtime.
boost::asio::awaitable<std::uint32_t> count_local_pending(framework::app& app, std::string_view base);

// Command local_pending_count: the count at the local engine URL (never the team proxy), as a number.
boost::asio::awaitable<framework::command_result> local_pending_count(framework::app& app);

}  // namespace tovane::local
