#pragma once
// What the shell uses of the self-update: one check, the pending update and the hand-over of
// window "main" to the setup page in update mode.

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "framework/application.hpp"
#include "json/value.hpp"

namespace tovane::update {

// One check; always completes with an object: {status: "none"} when check_updates is off, else
// {status: "error", error} when no checker is available, else the checker's answer. Async runtime.
boost::asio::awaitable<json::value> check_update(framework::app& app);

// Replaces UpdateRuntime's pending update; drops it when the state is not registered. Any thread.
void set_pending_update(framework::app& app, std::optional<json::value> update);

// Clears a snooze, turns window "main" into the setup window (1040x720, fixed, undecorated,
// without menu) and sends it to "setup/index.html#update". Fails with the save's text, "main
// window missing" or the navigation's text. Main thread.
tovane::result<void> open_installer_update(framework::application& app);

}  // namespace tovane::update
