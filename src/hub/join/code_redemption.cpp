/*
 * Trades a join code for a device key in one pinned POST. Address, fingerprint and kind are
 * checked first, so bad input never reaches the network; then the machine's names are gathered and
 * the request is sent. A refusal is turned into a text from its status and error type, and a
 * success into a grant that carries the normalised address and fingerprint the request used.
 */
#include "hub/join/code_redemption.hpp"

#include <utility>

#include <boost/asio/use_awaitable.hpp>

#include "base/text.hpp"
#include "framework/thread_calls.hpp"
#include "hub/client_identity.hpp"
#include "hub/pin_verifier.hpp"
#include "hub/server_address.hpp"
#include "hub/team_client.hpp"
#include "json/member.hpp"
#include "json/reader.hpp"
#include "net/http_client.hpp"
#include "net/status_phrase.hpp"

namespace tovane::hub {
namespace {

namespace asio = boost::asio;

constexpr std::chrono::seconds redeem_timeout{15};

using name_pair = std::pair<std::string, std::string>;

// Reads both names in one function, so a single trip to the blocking pool covers them.
name_pair names_now() { return {local_device_name(), user_display_name()}; }

// 429 is decided by the status alone, while 409 and 400 also need the matching error type. A 409
// with another type, or with a body that did not parse, gets the general line with the status.
std::string refusal_text(unsigned status, const json::value& body) {
  const auto type = json_error_type(body);
  const std::string error_type = type && type->is_string() ? type->get<std::string>() : std::string();
  const bool typed = type && type->is_string();
  if (status == 429) return "Te veel pogingen. Wacht even.";
  if (status == 409 && typed && error_type == "seat_limit") return "Deze server zit vol: er zijn geen plekken meer.";
  if (status == 400 && typed && error_type == "invalid_code") return "Deze code klopt niet of is verlopen.";
  return "De server weigerde de code (" + net::status_line_text(status) + ").";
}

}  // namespace

// Hands back a copy of whatever value is there: {"error":{"type":5}} gives 5, which refusal_text
// then treats as untyped.
std::optional<json::value> json_error_type(const json::value& body) {
  const json::value* error = json::find_member(body, "error");
  const json::value* type = error != nullptr ? json::find_member(*error, "type") : nullptr;
  if (type == nullptr) return std::nullopt;
  return *type;
}

// The strings are taken by value because the coroutine suspends, and references to a caller's
// temporaries could dangle by then. The app is a reference and must outlive the call.
asio::awaitable<result<JoinGrant>> redeem_code(framework::app& app, std::string url, std::string code, std::string fp,
                                               std::string kind) {
  auto address = validate_server_url(url);
  if (!address) co_return fail(address.error());
  auto fingerprint = normalize_fingerprint(fp);
  if (!fingerprint) co_return fail(invalid_fingerprint_text);
  // The path uses the plural for invites: "invite" leads to /api/hub/invites/redeem and "claim" to
  // /api/hub/claim/redeem. Any other kind is refused, so the caller's text is never put into the
  // path.
  std::string path_word;
  if (kind == "claim")
    path_word = "claim";
  else if (kind == "invite")
    path_word = "invites";
  else
    co_return fail("onbekende koppelcode-soort");
  auto client = build_pinned_client(*fingerprint, app.clock().real(redeem_timeout));
  if (!client) co_return fail(client.error());

  // Read on the blocking pool: the device name may run a program.
  const auto [device_name, display_name] = co_await framework::on_blocking_pool(app, names_now);
  json::value body = json::value::object();
  body["code"] = std::string(trim_unicode_space(code));
  body["device_name"] = device_name;
  body["display_name"] = display_name;
  body["platform"] = "windows";
  // Sent without device headers, since the device key is what this request is meant to obtain.
  auto request = team_request(*client, team_target::at_address(*address, *fingerprint), "POST",
                              "/api/hub/" + path_word + "/redeem", device_headers::none);
  request.json_body(body);

  auto reply = co_await net::fetch_reply(app.executor(), std::move(request));
  if (!reply) co_return fail("Geen verbinding met " + *address + ": " + reply.error());

  const unsigned status = reply->response.status;
  // Stays null when the body was cut off or is not JSON. That is no failure yet: the status still
  // chooses the refusal text, and a success then fails for lack of a key.
  json::value parsed = nullptr;
  if (!reply->body_error)
    if (auto value = json::parse_strict(reply->response.body)) parsed = std::move(*value);

  if (!net::is_success(status)) co_return fail(refusal_text(status, parsed));

  co_return grant_from_reply(parsed, *address, *fingerprint);
}

// Only the key is required. A missing name or role gets a fallback and a missing device_id stays
// empty; the address and fingerprint come from the caller, never from the reply.
result<JoinGrant> grant_from_reply(const json::value& reply, std::string url, std::string cert_fp) {
  auto key = json::string_member(reply, "key");
  if (!key) return fail("De server stuurde geen sleutel.");
  JoinGrant grant;
  grant.key = std::move(*key);
  grant.server_name = json::string_member(reply, "server_name").value_or("Tovane Server");
  grant.role = json::string_member(reply, "role").value_or("member");
  grant.url = std::move(url);
  grant.cert_fp = std::move(cert_fp);
  grant.device_id = json::string_member(reply, "device_id");
  return grant;
}

}  // namespace tovane::hub
