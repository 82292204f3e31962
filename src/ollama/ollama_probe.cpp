/*
 * Puts questions to the daemon as short GET requests against the address held in the runtime
 * state. A failed exchange becomes false or none instead of an error, so callers cannot tell a
 * stopped daemon from one that was too slow.
 */
#include "ollama/ollama_probe.hpp"

#include <chrono>

#include "json/member.hpp"
#include "json/reader.hpp"
#include "net/http_client.hpp"
#include "ollama/ollama_runtime.hpp"

namespace tovane::ollama {

namespace {

constexpr std::chrono::seconds probe_timeout{2};

net::http_request probe_request(framework::app& app, std::string_view path) {
  net::http_request request;
  request.method = "GET";
  request.url = ollama_address(app) + std::string(path);
  request.timeout = app.clock().real(probe_timeout);
  return request;
}

}  // namespace

boost::asio::awaitable<bool> ollama_answers(framework::app& app) {
  auto response = co_await net::fetch(app.executor(), probe_request(app, "/api/tags"));
  co_return response.has_value();
}

boost::asio::awaitable<std::optional<std::string>> running_ollama_version(framework::app& app) {
  auto response = co_await net::fetch(app.executor(), probe_request(app, "/api/version"));
  if (!response) co_return std::nullopt;
  auto body = json::parse_strict(response->body);
  // None makes running_ollama_is_older answer false, so a daemon with an unreadable version is
  // kept, not replaced.
  if (!body) co_return std::nullopt;
  co_return json::string_member(*body, "version");
}

}  // namespace tovane::ollama
