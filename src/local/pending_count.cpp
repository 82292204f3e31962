/*
 * Asks the local engine for three lists in turn and adds up their lengths. Each source stands
 * alone: a failed request or an unexpected body skips that source and keeps the sum so far. The
 * command wraps the same count as a JSON number.
 */
#include "local/pending_count.hpp"

#include <array>
#include <chrono>
#include <string>

#include "engine/engine_urls.hpp"
#include "framework/app.hpp"
#include "json/member.hpp"
#include "json/reader.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"

namespace tovane::local {
namespace {

struct pending_source {
  std::string_view path;
  std::string_view member;
};

constexpr std::array<pending_source, 3> sources = {{
    {"/api/network/pair/incoming", "incoming"},
    {"/api/network/hub-offers", "offers"},
    {"/api/network/hub-requests", "requests"},
}};

constexpr auto request_timeout = std::chrono::seconds(2);

}  // namespace

boost::asio::awaitable<std::uint32_t> count_local_pending(framework::app& app, std::string_view base) {
  std::uint32_t total = 0;
  for (const auto& source : sources) {
    net::http_request request;
    request.url = net::join_url(base, source.path);
    request.timeout = app.clock().real(request_timeout);
    // Requests run one after another, so three silent sources can hold the caller for about 3 x 2
    // = 6 s nominal.
    const auto reply = co_await net::fetch(app.executor(), std::move(request));
    if (!reply) continue;
    const auto body = json::parse_strict(reply->body);
    if (!body || !body->is_object()) continue;
    const json::value* member = json::find_member(*body, source.member);
    if (member == nullptr || !member->is_array()) continue;
    total += static_cast<std::uint32_t>(member->size());
  }
  co_return total;
}

boost::asio::awaitable<framework::command_result> local_pending_count(framework::app& app) {
  // The coroutine takes a string_view, so this named string must stay alive until the awaited
  // count is done.
  const std::string base = engine::local_engine_url(app);
  co_return json::value(co_await count_local_pending(app, base));
}

}  // namespace tovane::local
