#pragma once
// The bodies of the commands engine_status, engine_start, engine_stop, engine_url and
// engine_url_local. None takes arguments.

#include <boost/asio/awaitable.hpp>

#include "framework/command_result.hpp"

namespace tovane::framework {
class app;
}

namespace tovane::engine {

// {up, engine_status} of the effective engine URL. Never fails. Async task.
boost::asio::awaitable<framework::command_result> engine_status(framework::app& app);

// Starts the bundled engine (managed_engine set and present), else runs start_cmd, else fails with
// "no bundled engine and no start_cmd configured". Null on success. Runs on the blocking pool, so a
// command line that never ends cannot hold the window.
boost::asio::awaitable<framework::command_result> engine_start(framework::app& app);

// Stops the engine child this app started (managed_engine set and bundled engine present), else
// runs stop_cmd, else fails with "no bundled engine and no stop_cmd configured". Null on success.
// Runs on the blocking pool.
boost::asio::awaitable<framework::command_result> engine_stop(framework::app& app);

// The effective engine URL from a freshly loaded configuration. Never fails. Any thread.
framework::command_result engine_url(framework::app& app);

// The local engine URL. Never fails. Any thread.
framework::command_result engine_url_local(framework::app& app);

// The blocking bodies of engine_start and engine_stop (what the blocking pool runs).
framework::command_result engine_start_blocking(framework::app& app);
framework::command_result engine_stop_blocking(framework::app& app);

}  // namespace tovane::engine
