#pragma once
// One record of the local engine asked for by id (a project, a conversation, an agent's export),
// and the ids that the engine's lists name.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "hub/own_server/record_import.hpp"
#include "json/value.hpp"

namespace tovane::hub {

struct engine_record {
  enum class outcome {
    record,      // the body parsed as JSON, whatever the status
    unreadable,  // the whole body came, but it is not JSON
    no_answer,   // no whole reply: refused, broken off, the time-out, a bad address
  };
  outcome kind = outcome::no_answer;
  json::value value;
};

// The ids of the list items that are objects with a string "id", in list order, leaving out the
// ids that name no record ("", "." and "..").
std::vector<std::string> record_ids(const std::vector<json::value>& items);

// The base joined to the prefix (net::join_url) + the id as one path segment, every byte but the
// unreserved ones percent-encoded + suffix.
std::string record_url(std::string_view base, std::string_view prefix, std::string_view id,
                       std::string_view suffix = {});

// Sends a request without body or headers of its own through the engine client and reads the
// body whole, whatever its size.
boost::asio::awaitable<engine_record> fetch_engine_record(boost::asio::any_io_executor executor,
                                                          std::shared_ptr<const engine_client> client,
                                                          std::string method, std::string url);

}  // namespace tovane::hub
