#pragma once
// Forwarding a page's request to the team server this machine uses: a fixed set of paths, the
// pinned client, the device key and the client header. The page sees only the status and body.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "framework/app.hpp"
#include "framework/command_result.hpp"
#include "json/value.hpp"

namespace tovane::hub {

// Whether a page may send a request to this server path (query included).
bool is_forwardable_path(std::string_view path);

// The method upper-cased as an HTTP token; none for an empty text, one that is no token after
// upper-casing, and TRACE and CONNECT.
std::optional<std::string> forwardable_method(std::string_view method);

// Sends the request to the active server (else this machine's own) with its device key and
// answers {"body": the reply's value, "status": its code}, or the Dutch text of what failed.
// 30 s for the whole exchange. Reads config.json and hub-keys.json anew; writes nothing.
boost::asio::awaitable<framework::command_result> hub_fetch(framework::app& app, std::string method, std::string path,
                                                            std::optional<json::value> body);

}  // namespace tovane::hub
