#pragma once
// Questions to the Ollama daemon: does it answer, and which version does it report. Each builds a
// new request with a 2-second limit on the whole exchange and keeps no connection.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "framework/app.hpp"

namespace tovane::ollama {

// True when GET "/api/tags" gets any HTTP response, whatever its status. Any executor.
boost::asio::awaitable<bool> ollama_answers(framework::app& app);

// The text of `version` in the JSON reply to GET "/api/version" (any status), or none.
boost::asio::awaitable<std::optional<std::string>> running_ollama_version(framework::app& app);

}  // namespace tovane::ollama
