#pragma once
// The engine health watch: probes the effective engine URL every 10 s (nominal) and tells the
// pages "tovane://engine-status" each time reachability changes.

#include <boost/asio/awaitable.hpp>

namespace tovane::framework {
class app;
}

namespace tovane::engine {

inline constexpr const char* engine_status_event = "tovane://engine-status";

// The watch task's body; it never returns (it ends with the runtime). The first cycle always emits.
boost::asio::awaitable<void> watch_engine_status(framework::app& app);

}  // namespace tovane::engine
