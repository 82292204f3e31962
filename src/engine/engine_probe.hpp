#pragma once
// Asking an engine address for its health: the strict probe that decides a reuse, and the light
// probe that only asks whether anything answers. Each probe uses its own connection.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "json/value.hpp"

namespace tovane::framework {
class app;
}

namespace tovane::engine {

// One light probe's result; its JSON form {"up", "engine_status"} is also the event payload.
struct EngineStatus {
  bool up = false;
  std::optional<std::string> engine_status;

  bool operator==(const EngineStatus&) const = default;
};

json::value to_json(const EngineStatus& status);

// The base URL without any trailing '/', followed by "/api/health".
std::string health_url(std::string_view base_url);

// The health reply when it is this product's engine: a JSON object with a text "status" and, when
// "engine" is a text, exactly "tovane".
std::optional<json::value> accept_health_reply(std::string_view body);

// Strict probe: the whole reply (any status code) within 2 s (nominal), passing accept_health_reply;
// none otherwise. Never fails.
boost::asio::awaitable<std::optional<json::value>> probe_engine_health(framework::app& app, std::string base_url);

// Light probe: up when any HTTP answer arrives within 2 s (nominal); engine_status is the reply's
// text "status" when the whole body is a JSON object holding one. Never fails.
boost::asio::awaitable<EngineStatus> poll_engine_health(framework::app& app, std::string base_url);

}  // namespace tovane::engine
