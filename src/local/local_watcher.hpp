#pragma once
// The local window watcher: while a team server is active, opens the window "local" whenever the
// number of items pending on the local engine rises.

#include <boost/asio/awaitable.hpp>

namespace tovane::framework {
class application;
}

namespace tovane::local {

// Task body; never returns. Every 4 s (nominal, measured from the end of the previous cycle): without
// a team proxy it only forgets the last count; with one it counts the local engine's pending items
// and, when the count exceeds the last one, opens "local" on the main thread (errors dropped).
boost::asio::awaitable<void> watch_local_window(framework::application& app);

}  // namespace tovane::local
