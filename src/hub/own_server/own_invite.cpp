/*
 * Derives the local member id from the own server's certificate fingerprint, and obtains an admin
 * invite code by posting the user's name and the role to that server. The request passes through
 * client, reply, status, body, JSON and code in that order, and the first of them to fail ends the
 * call with its own error text. The code is handed to the caller and not stored here.
 */
#include "hub/own_server/own_invite.hpp"

#include <chrono>
#include <utility>

#include "framework/thread_calls.hpp"
#include "hub/client_identity.hpp"
#include "hub/pin_verifier.hpp"
#include "hub/team_client.hpp"
#include "json/member.hpp"
#include "json/reader.hpp"
#include "net/http_client.hpp"
#include "net/http_types.hpp"
#include "net/status_phrase.hpp"
#include "net/url.hpp"

namespace tovane::hub {
namespace {

constexpr std::chrono::seconds invite_timeout{15};
// A cert_fp of "0123456789abcdef" gives "me-0123456789ab"; a shorter "abc" gives "me-abc", since
// substr stops at the end.
constexpr std::size_t member_id_fp_chars = 12;

// The client's text for a body that arrived whole but does not decode.
std::string undecodable_body_text(const std::string& url) {
  const auto parsed = net::parse_http_url(url);
  return "error decoding response body for url (" + (parsed ? parsed->text : url) + ")";
}

}  // namespace

std::string own_member_id(std::string_view cert_fp) {
  // Fingerprints are ASCII; a cut inside a multi-byte character would still give a text.
  return std::string(config::own_member_id_prefix) + std::string(cert_fp.substr(0, member_id_fp_chars));
}

boost::asio::awaitable<result<std::string>> request_own_invite(framework::app& app, config::ServerEntry own) {
  auto client = build_pinned_client(own.cert_fp, app.clock().real(invite_timeout));
  if (!client) co_return fail(client.error());

  // The user's name may fall back to running the hostname program.
  auto read_name = [] { return user_display_name(); };
  const std::string display_name = co_await framework::on_blocking_pool(app, read_name);
  json::value body = json::value::object();
  body["display_name"] = display_name;
  body["role"] = "admin";
  // The target carries no key: the code asked for here is what a device key is later obtained
  // with.
  auto request = team_request(*client, team_target::at_address(own.url, own.cert_fp), "POST", "/api/hub/invites",
                              device_headers::none);
  request.json_body(body);
  // Copied before the request is moved away, because the decoding error below still needs the
  // address.
  const std::string url = request.url;

  auto reply = co_await net::fetch_reply(app.executor(), std::move(request));
  if (!reply) co_return fail("de server op deze machine antwoordt niet: " + reply.error());
  const unsigned status = reply->response.status;
  // Judged before the body, so an error status is reported as such even when its body broke off.
  if (!net::is_success(status))
    co_return fail("geen uitnodiging van de eigen server (" + net::status_line_text(status) + ")");
  if (reply->body_error) co_return fail(*reply->body_error);
  auto parsed = json::parse_strict(reply->response.body);
  if (!parsed) co_return fail(undecodable_body_text(url));
  auto code = json::string_member(*parsed, "code");
  if (!code) co_return fail("de server gaf geen code");
  co_return std::move(*code);
}

}  // namespace tovane::hub
