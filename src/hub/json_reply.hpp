#pragma once
// Turning a team server's or the engine's reply into a command outcome: the JSON value of a 2xx
// reply, or "{label}: {status} {error member}" for any other status. Any thread.

#include <string>
#include <string_view>

#include "framework/command_result.hpp"
#include "json/value.hpp"
#include "net/http_types.hpp"

namespace tovane::hub {

// The body as JSON (members in ascending byte order), or a JSON string of the whole text when it
// is not JSON; a body that was cut off counts as the empty text.
json::value reply_value(const net::http_reply& reply);

// The reply's value for a status 200..299; otherwise the failure "{label}: {status} {message}",
// where the message is the "error" member of an object reply (compact JSON unless a string).
framework::command_result read_json_reply(const net::http_reply& reply, std::string_view label);

}  // namespace tovane::hub
