/*
 * Checks a server before it is joined. probe_server normalises the typed address, sends one GET
 * through a client without a pin, and then judges two results together: the fingerprint the TLS
 * handshake left in the slot and the auth_mode in the reply. A failing step ends the coroutine
 * with its text, so the answer is built only after both have passed.
 */
#include "hub/server_probe.hpp"

#include <chrono>
#include <memory>
#include <utility>

#include "hub/json_reply.hpp"
#include "hub/pin_verifier.hpp"
#include "hub/server_address.hpp"
#include "hub/team_client.hpp"
#include "json/member.hpp"
#include "json/reader.hpp"
#include "net/http_client.hpp"

namespace tovane::hub {
namespace {

constexpr std::chrono::seconds probe_timeout{6};

bool is_server_mode(const json::value& body) { return json::string_member(body, "auth_mode") == "hub"; }

}  // namespace

boost::asio::awaitable<framework::command_result> probe_server(framework::app& app, std::string url) {
  auto address = validate_server_url(url);
  if (!address) co_return framework::command_error(address.error());

  // Shared by the TLS configuration, whose handshake fills it, and this coroutine, which reads it
  // once the reply is in.
  auto slot = std::make_shared<fingerprint_slot>();
  auto tls = pin_tls_config(std::string(), slot);
  if (!tls) co_return framework::command_error(tls.error());
  const pinned_client client{std::move(*tls), app.clock().real(probe_timeout)};

  // No pin yet: the handshake captures the fingerprint that the answer reports.
  const auto target = team_target::at_address(*address, std::string());
  auto reply = co_await net::fetch_reply(app.executor(),
                                         team_request(client, target, "GET", "/api/auth/mode", device_headers::none));
  if (!reply) co_return framework::command_error("Geen verbinding met " + *address + ": " + reply.error());

  // Stays null when the body could not be read or is not strict JSON. string_member finds nothing
  // in a null, so both cases end as the server mode error below.
  json::value body = nullptr;
  if (!reply->body_error)
    if (auto parsed = json::parse_strict(reply->response.body)) body = std::move(*parsed);

  const auto fingerprint = slot->get();
  if (!fingerprint || fingerprint->empty()) co_return framework::command_error("De server toonde geen certificaat.");
  if (!is_server_mode(body))
    co_return framework::command_error("Dit is geen Tovane Server (of hij draait niet in servermodus).");

  json::value answer = json::value::object();
  answer["fp"] = *fingerprint;
  answer["url"] = *address;
  co_return answer;
}

}  // namespace tovane::hub
