#pragma once
// The bodies of the configuration commands. Each answers a JSON value or an error text. Any
// thread; blocking (file I/O), so asynchronous callers run them on the blocking pool.

#include "framework/caller_page.hpp"
#include "framework/command_result.hpp"
#include "json/value.hpp"

namespace tovane::config {

using framework::caller_page;

// The whole record, compact member order, the waiting credentials unprotected (null for pages
// on the team proxy's origin). Never fails.
framework::command_result get_config(const caller_page& caller);

// Replaces the whole record with cfg (the argument as sent; the dispatcher reports a missing
// one). Pages that are not embedded may not change start_cmd or stop_cmd; pages on the team
// proxy's origin never get here (the access check refuses them). Answers null.
framework::command_result set_config(const json::value& cfg, const caller_page& caller);

// Puts a value (null included) into the credentials slot, protected for the user. Answers null.
framework::command_result stash_cloud_credentials(const json::value& credentials);

// Empties the credentials slot and answers what it held, unprotected; null when it was empty.
framework::command_result take_cloud_credentials();

}  // namespace tovane::config
