/*
 * Runs the sign-in as one coroutine that stops at the first step that fails and returns a text for
 * it. Address and fingerprint are checked first, then the server's config supplies the provider
 * address and client id, the browser is sent there, and the loopback listener waits for the code.
 * The code goes to the server with the verifier, nonce and redirect address made earlier, and the
 * grant in the reply is passed on to finish the join. Both server requests use the same client and
 * target.
 */
#include "hub/oidc/login.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include "framework/thread_calls.hpp"
#include "hub/client_identity.hpp"
#include "hub/join/code_redemption.hpp"
#include "hub/json_reply.hpp"
#include "hub/oidc/callback_listener.hpp"
#include "hub/pin_verifier.hpp"
#include "hub/server_address.hpp"
#include "hub/team_client.hpp"
#include "json/member.hpp"
#include "json/reader.hpp"
#include "net/http_client.hpp"

namespace tovane::hub::oidc {
namespace {

constexpr std::chrono::seconds request_timeout{20};
constexpr std::chrono::seconds browser_limit{300};
constexpr const char* not_enabled_text = "Deze server is niet ingesteld om in te loggen met Nuvaro.";

// A body that failed to arrive or to parse becomes null instead of an error, so the status of the
// login reply can still choose the text.
json::value body_value(const net::http_reply& reply) {
  if (reply.body_error) return nullptr;
  auto parsed = json::parse_strict(reply.response.body);
  return parsed ? std::move(*parsed) : json::value(nullptr);
}

bool sign_in_enabled(const json::value& config) {
  // An "error" member of any value means off, and so does an "enabled" that is not the boolean
  // true, such as 1 or "true".
  if (json::find_member(config, "error") != nullptr) return false;
  const json::value* enabled = json::find_member(config, "enabled");
  return enabled != nullptr && enabled->is_boolean() && enabled->get<bool>();
}

std::string refusal_text(unsigned status, const json::value& body) {
  const auto type = json_error_type(body);
  const std::string error_type = type && type->is_string() ? type->get<std::string>() : std::string();
  switch (status) {
    case 401: return "Inloggen bij Nuvaro is niet gelukt. Probeer het opnieuw.";
    case 404: return not_enabled_text;
    case 429: return "Te veel pogingen. Wacht even.";
    case 502:
    case 503: return "Nuvaro is nu niet bereikbaar. Probeer het straks opnieuw.";
    default: break;
  }
  // The error type counts only for 403 and 409; a 403 with another type falls through to the
  // general text, ending in "(403).".
  if (status == 403 && error_type == "not_a_member")
    return "Je Nuvaro-account hoort niet bij deze server. Vraag je beheerder je toe te voegen in Nuvaro.";
  if (status == 409 && error_type == "seat_limit") return "Deze server zit vol: er zijn geen plekken meer.";
  return "De server weigerde de aanmelding (" + std::to_string(status) + ").";
}

}  // namespace

boost::asio::awaitable<framework::command_result> login(framework::app& app, std::string url, std::string fp,
                                                        sign_in_services services) {
  auto address = validate_server_url(url);
  if (!address) co_return framework::command_error(address.error());
  auto fingerprint = normalize_fingerprint(fp);
  if (!fingerprint) co_return framework::command_error(invalid_fingerprint_text);
  auto client = build_pinned_client(*fingerprint, app.clock().real(request_timeout));
  if (!client) co_return framework::command_error(client.error());
  const auto target = team_target::at_address(*address, *fingerprint);
  const auto no_answer = [&](const std::string& failure) {
    return framework::command_error("Geen verbinding met " + *address + ": " + failure);
  };

  auto config_reply = co_await net::fetch_reply(
      app.executor(), team_request(*client, target, "GET", "/api/hub/oidc/config", device_headers::none));
  if (!config_reply) co_return no_answer(config_reply.error());
  const json::value config = body_value(*config_reply);
  if (!sign_in_enabled(config)) co_return framework::command_error(not_enabled_text);
  const auto endpoint = json::string_member(config, "authorization_endpoint");
  if (!endpoint) co_return framework::command_error("De server gaf geen inlogadres.");
  const auto client_id = json::string_member(config, "client_id");
  if (!client_id) co_return framework::command_error("De server gaf geen client-id.");
  // The endpoint is the server's own claim, so it is checked before a listener or the browser is
  // opened for it.
  if (!services.link_allowed(*endpoint))
    co_return framework::command_error("Het inlogadres van deze server wordt niet vertrouwd.");

  // 48 bytes give 64 characters, within the 43 to 128 that PKCE allows; the 18 bytes below give
  // 24.
  auto verifier = random_token(48, services.random);
  if (!verifier) co_return framework::command_error(verifier.error());
  auto state = random_token(18, services.random);
  if (!state) co_return framework::command_error(state.error());
  auto nonce = random_token(18, services.random);
  if (!nonce) co_return framework::command_error(nonce.error());

  // Opened before the browser, since the redirect address needs the port and the browser may
  // return at once.
  auto listener = open_callback_listener(app.executor());
  if (!listener) co_return framework::command_error(listener.error());
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(listener->port) + "/oidc/callback";
  // Only the challenge goes through the browser; the verifier stays here until the login request.
  auto authorize = authorization_url(*endpoint, *client_id, redirect_uri, code_challenge(*verifier), *state, *nonce);
  if (!authorize) co_return framework::command_error(authorize.error());

  const auto open_browser = [&] { return services.open_link(app, *authorize); };
  // Awaited right here, so the locals that the lambda captures by reference are still alive when
  // it runs.
  auto opened = co_await framework::on_main_thread(app, open_browser);
  if (!opened) co_return framework::command_error(opened.error());

  auto code = co_await wait_for_callback(std::move(*listener), *state, browser_limit, app.clock());
  if (!code) co_return framework::command_error(code.error());

  const auto read_name = [] { return local_device_name(); };
  const std::string device_name = co_await framework::on_blocking_pool(app, read_name);
  json::value body = json::value::object();
  body["code"] = *code;
  body["code_verifier"] = *verifier;
  body["device_name"] = device_name;
  // Sent along because the server does the exchange and so is the side that can compare it with
  // the ID token.
  body["nonce"] = *nonce;
  body["platform"] = "windows";
  // Must be the same text as in the authorization address, because the OAuth code exchange
  // compares the two.
  body["redirect_uri"] = redirect_uri;
  auto request = team_request(*client, target, "POST", "/api/hub/oidc/login", device_headers::none);
  request.json_body(body);
  auto login_reply = co_await net::fetch_reply(app.executor(), std::move(request));
  if (!login_reply) co_return no_answer(login_reply.error());

  const unsigned status = login_reply->response.status;
  const json::value reply = body_value(*login_reply);
  // The status decides first; the body of a refusal only helps to choose the text.
  if (!net::is_success(status)) co_return framework::command_error(refusal_text(status, reply));
  auto grant = grant_from_reply(reply, *address, *fingerprint);
  if (!grant) co_return framework::command_error(grant.error());
  co_return co_await finish_join(app, std::move(*grant), std::move(services.start));
}

}  // namespace tovane::hub::oidc
