/*
 * Asks an engine's health address over HTTP and turns the answer into a value. Both probes send
 * the same GET request. The strict one passes the body through accept_health_reply and yields none
 * on any mismatch, while the light one takes any HTTP answer as up and adds the status text when
 * it can read one.
 */
#include "engine/engine_probe.hpp"

#include <chrono>

#include "engine/json_body.hpp"
#include "framework/app.hpp"
#include "json/member.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"

namespace tovane::engine {
namespace {

constexpr auto probe_timeout = std::chrono::seconds(2);

net::http_request health_request(framework::app& app, std::string_view base_url) {
  net::http_request request;
  request.method = "GET";
  request.url = health_url(base_url);
  request.timeout = app.clock().real(probe_timeout);
  return request;
}

}  // namespace

json::value to_json(const EngineStatus& status) {
  json::value v = json::value::object();
  v["up"] = status.up;
  // An absent text is written as null, so both members are present in each payload.
  v["engine_status"] = status.engine_status ? json::value(*status.engine_status) : json::value(nullptr);
  return v;
}

std::string health_url(std::string_view base_url) { return net::join_url(base_url, "/api/health"); }

std::optional<json::value> accept_health_reply(std::string_view body) {
  auto reply = parse_json_document(body);
  if (!reply || !reply->is_object()) return std::nullopt;
  if (!json::string_member(*reply, "status")) return std::nullopt;
  // A missing or non-text "engine" passes; {"status":"ok","engine":"other"} is refused.
  if (const auto engine = json::string_member(*reply, "engine"); engine && *engine != "tovane") return std::nullopt;
  return reply;
}

boost::asio::awaitable<std::optional<json::value>> probe_engine_health(framework::app& app, std::string base_url) {
  auto response = co_await net::fetch(app.executor(), health_request(app, base_url));
  if (!response) co_return std::nullopt;
  co_return accept_health_reply(response->body);
}

boost::asio::awaitable<EngineStatus> poll_engine_health(framework::app& app, std::string base_url) {
  auto reply = co_await net::fetch_reply(app.executor(), health_request(app, base_url));
  if (!reply) co_return EngineStatus{};
  EngineStatus status{.up = true};
  // An answer arrived but its body could not be read whole, so the engine counts as up without a
  // status text.
  if (reply->body_error) co_return status;
  if (const auto body = parse_json_document(reply->response.body))
    status.engine_status = json::string_member(*body, "status");
  co_return status;
}

}  // namespace tovane::engine
