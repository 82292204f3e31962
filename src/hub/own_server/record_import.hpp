#pragma once
// The two requests with which the upkeep of this machine's own team server copies the local data:
// reading a list from the local engine, and handing records to the own server's import endpoint.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "hub/pin_verifier.hpp"
#include "hub/team_client.hpp"
#include "json/value.hpp"
#include "net/http_types.hpp"

namespace tovane::hub {

// The plain client of the local engine's list requests: its whole-request time-out (60 s).
struct engine_client {
  std::optional<net::duration> timeout;
};

// GET url and the list in its JSON answer, whatever the status: an array's elements, else the
// array under "conversations", else under "agents"; the empty list for any other JSON. The body is
// read whole at any size. Absent when the request fails, the body cannot be read whole or is no
// JSON, so a caller can tell it from an empty list.
boost::asio::awaitable<std::optional<std::vector<json::value>>> fetch_engine_list(
    boost::asio::any_io_executor executor, std::shared_ptr<const engine_client> client, std::string url);

// POST {server url}/api/import/records with the device key and the client header, the records as
// compact JSON with sorted members; up to three attempts, 10 s on the clock after each failed one.
// Takes its own copies at the call and sends on the first await. The last answer's head (status
// and headers, body never read), or the last attempt's error text.
// Whether an import's outcome is an answer with a 2xx status.
bool import_accepted(const result<net::http_response>& outcome);

boost::asio::awaitable<result<net::http_response>> import_records(std::shared_ptr<const pinned_client> client,
                                                                  team_target server, json::value records,
                                                                  tovane::clock clock);

}  // namespace tovane::hub
