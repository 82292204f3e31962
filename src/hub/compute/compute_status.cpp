/*
 * Builds the command's answer from two sources asked one after the other: the local engine for
 * whether models are shared, then the active team server for what this member has offered. Each
 * reply is reduced to a JSON value, null when it cannot be used, and the small member helpers turn
 * absent or mistyped fields into defaults. A silent engine or server therefore still yields a full
 * answer instead of a failure.
 */
#include "hub/compute/compute_status.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

#include "engine/engine_urls.hpp"
#include "hub/pin_verifier.hpp"
#include "hub/team_client.hpp"
#include "json/member.hpp"
#include "json/reader.hpp"
#include "net/http_client.hpp"
#include "net/http_types.hpp"
#include "net/url.hpp"

namespace tovane::hub {
namespace {

constexpr std::chrono::seconds status_timeout{8};

// The body parsed as JSON; null when it did not arrive whole or is not JSON.
json::value body_json(const result<net::http_reply>& reply) {
  // The HTTP status plays no part here, so an error reply with a JSON body parses as well; a
  // caller that cares checks the status first.
  if (!reply || reply->body_error) return nullptr;
  auto parsed = json::parse_strict(reply->response.body);
  return parsed ? std::move(*parsed) : json::value(nullptr);
}

// True only for a boolean equal to expected; absent and non-boolean members give false. Asking for
// false and negating the result therefore treats an absent member as true.
bool member_is(const json::value& record, const char* name, bool expected) {
  const json::value* member = json::find_member(record, name);
  return member != nullptr && member->is_boolean() && member->get<bool>() == expected;
}

// Adds up the machines' model counts and skips entries without a usable one: counts of 3, -1, "2"
// and 4 give 7.
std::uint64_t lent_models(const json::value& record) {
  std::uint64_t sum = 0;
  const json::value* machines = json::find_member(record, "machines");
  if (machines == nullptr || !machines->is_array()) return sum;
  for (const auto& machine : *machines) {
    const json::value* models = json::find_member(machine, "models");
    if (models == nullptr) continue;
    std::uint64_t n = 0;
    // Signed values are checked for being zero or more before the cast, which would otherwise turn
    // -1 into a huge count.
    if (models->is_number_unsigned())
      n = models->get<std::uint64_t>();
    else if (models->is_number_integer() && models->get<std::int64_t>() >= 0)
      n = static_cast<std::uint64_t>(models->get<std::int64_t>());
    else
      continue;
    // Saturates instead of wrapping. The test subtracts from the maximum because sum + n could
    // itself overflow; a sum 2 below the maximum plus 5 stays at the maximum.
    sum = n > std::numeric_limits<std::uint64_t>::max() - sum ? std::numeric_limits<std::uint64_t>::max() : sum + n;
  }
  return sum;
}

}  // namespace

boost::asio::awaitable<framework::command_result> compute_status(framework::app& app) {
  auto target = compute_target();
  // Having no target is an ordinary answer, so its error text is dropped; a client that cannot be
  // built does fail the command.
  if (!target) {
    json::value unavailable = json::value::object();
    unavailable["available"] = false;
    co_return unavailable;
  }
  const std::string engine = engine::local_engine_url(app);
  const auto limit = app.clock().real(status_timeout);
  auto server = build_pinned_client(target->cert_fp, limit);
  if (!server) co_return framework::command_error(server.error());

  net::http_request status_request;
  status_request.url = net::join_url(engine, "/api/network/status");
  status_request.timeout = limit;
  const json::value status = body_json(co_await net::fetch_reply(app.executor(), std::move(status_request)));

  auto mine = co_await net::fetch_reply(app.executor(), team_request(*server, *target, "GET", "/api/hub/compute/mine"));
  json::value record = nullptr;
  // Without the status test, the JSON body of a refusal would be read as this member's record.
  if (mine && net::is_success(mine->response.status)) record = body_json(mine);

  json::value reply = json::value::object();
  reply["available"] = true;
  reply["sharing"] = member_is(status, "share_models", true);
  reply["offered"] = member_is(record, "offered", true);
  // Only an explicit false turns this off. When the server gave no usable record the answer is
  // offered false, accepts true and models 0.
  reply["accepts"] = !member_is(record, "accepts", false);
  reply["models"] = lent_models(record);
  reply["server"] = target->name;
  co_return reply;
}

}  // namespace tovane::hub
