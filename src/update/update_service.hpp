#pragma once
// What the shell uses of the self-update: one check, the pending update and the hand-over of
// window "main" to the setup page in update mode.

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"
#include "framework/application.hpp"
#include "json/value.hpp"
#include "net/http_types.hpp"

namespace tovane::update {

// One check with a fresh updater whose requests time out after 20 s: {status: "none"} when
// updates are off or nothing newer is announced, {status: "update", version, notes}, or
// {status: "error", error}, with its log line. Never fails. Async runtime.
boost::asio::awaitable<json::value> check_update(framework::application& app);

// The same check with another request time-out (none waits forever).
boost::asio::awaitable<json::value> check_update_within(framework::application& app,
                                                        std::optional<net::duration> timeout);

// Replaces UpdateRuntime's pending update; drops it when the state is not registered. Any thread.
void set_pending_update(framework::app& app, std::optional<json::value> update);

// The pending update, or null while update prompts are snoozed or nothing is pending. Any thread.
json::value pending_update(framework::app& app);

// Clears a snooze, turns window "main" into the setup window (1040x720, fixed, undecorated,
// without menu) and sends it to "setup/index.html#update". Fails with the save's text, "main
// window missing" or the navigation's text. Main thread.
tovane::result<void> open_installer_update(framework::application& app);

}  // namespace tovane::update
