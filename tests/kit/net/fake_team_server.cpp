/*
 * Puts a team server's routes on an HTTPS loopback server that presents one certificate for its
 * whole life. The constructor settles the certificate, starts the server with a pointer to it and
 * routes the health and mode paths. accept_code and enable_sign_in then add handlers that run on
 * the server's thread, parse the posted JSON and answer the given reply or an error.
 */
#include "net/fake_team_server.hpp"

#include <utility>

#include "json/reader.hpp"

namespace tovane::kit {

// certificate_ is declared before server_, so the pointer handed over below stays valid until the
// server is gone.
fake_team_server::fake_team_server(team_server_options options)
    : certificate_(options.certificate ? std::move(*options.certificate) : test_certificate::self_signed()) {
  server_options server;
  server.certificate = &certificate_;
  server.tls12_only = options.tls12_only;
  server.port = options.port;
  server_ = std::make_unique<loopback_server>(server);
  server_->route("GET", "/api/health", scripted_reply::json(200, {{"status", "ok"}}));
  server_->route("GET", "/api/auth/mode", scripted_reply::json(200, {{"auth_mode", "hub"}}));
}

// Routes added to the earlier server do not carry over; the caller adds them again.
std::unique_ptr<fake_team_server> fake_team_server::restart_on(const test_certificate& certificate,
                                                               unsigned short port) {
  team_server_options again;
  again.certificate = certificate;
  again.port = port;
  return std::make_unique<fake_team_server>(std::move(again));
}

void fake_team_server::accept_code(std::string code, json::value reply) {
  const route_handler redeem = [code = std::move(code), reply = std::move(reply)](const logged_request& r) {
    const auto body = json::parse_strict(r.body);
    // For a body that is not an object this is an empty iterator; the next line tests the body
    // first and so does not compare it.
    const auto sent = body && body->is_object() ? body->find("code") : json::value::const_iterator{};
    if (body && body->is_object() && sent != body->end() && sent->is_string() && sent->get<std::string>() == code)
      return scripted_reply::json(200, reply);
    return scripted_reply::json(400, {{"error", {{"type", "invalid_code"}}}});
  };
  server_->route("POST", "/api/hub/invites/redeem", redeem);
  server_->route("POST", "/api/hub/claim/redeem", redeem);
}

void fake_team_server::enable_sign_in(fake_identity_provider& provider, json::value login_reply,
                                      std::string client_id) {
  server_->route(
      "GET", "/api/hub/oidc/config",
      scripted_reply::json(
          200, {{"enabled", true}, {"authorization_endpoint", provider.authorize_url()}, {"client_id", client_id}}));
  // The handler holds a reference to the provider, which must outlive the requests served here.
  server_->route("POST", "/api/hub/oidc/login", [&provider, login_reply, client_id](const logged_request& r) {
    const auto refused = scripted_reply::json(401, {{"error", {{"type", "invalid_grant"}}}});
    const auto body = json::parse_strict(r.body);
    if (!body || !body->is_object()) return refused;
    const auto text = [&](const char* name) -> std::string {
      const auto it = body->find(name);
      return it != body->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // Redeeming comes before the other checks, so a code sent with a wrong verifier is spent and a
    // retry with the right one also gets 401.
    const auto issued = provider.redeem(text("code"));
    if (!issued || issued->client_id != client_id || issued->challenge_method != "S256" ||
        s256_challenge(text("code_verifier")) != issued->challenge || text("nonce") != issued->nonce ||
        text("redirect_uri") != issued->redirect_uri || text("platform") != "windows")
      return refused;
    return scripted_reply::json(200, login_reply);
  });
}

}  // namespace tovane::kit
