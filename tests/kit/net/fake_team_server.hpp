#pragma once
// A fake team server: HTTPS on 127.0.0.1 with a certificate made at test time, the loopback
// server's route table and request log, and the health and server-mode routes answered. Tests
// add routes.

#include <memory>
#include <optional>
#include <string>

#include "json/value.hpp"
#include "net/fake_identity_provider.hpp"
#include "net/loopback_server.hpp"
#include "net/test_certificate.hpp"

namespace tovane::kit {

struct team_server_options {
  // The certificate to present; a fresh self-signed one when empty.
  std::optional<test_certificate> certificate;
  bool tls12_only = false;
  // Listen on this port (a restart on the port of a stopped server); 0 picks a free one.
  unsigned short port = 0;
};

class fake_team_server {
 public:
  explicit fake_team_server(team_server_options options = {});
  // A stopped server back again: the same certificate on the same port.
  static std::unique_ptr<fake_team_server> restart_on(const test_certificate& certificate, unsigned short port);

  // "https://127.0.0.1:PORT", the form a server entry's url has.
  std::string url() const { return server_->base_url(); }
  std::string url(std::string_view path) const { return server_->url(path); }
  // The pin of the presented certificate (64 lower-case hexadecimal digits).
  const std::string& pin() const { return certificate_.fingerprint(); }
  const test_certificate& certificate() const { return certificate_; }
  // Answers both redeem routes: this code (compared after trimming, as sent) gets 200 with the
  // reply, any other code 400 with the error type "invalid_code".
  void accept_code(std::string code, json::value reply);

  // Sign-in: /api/hub/oidc/config names the provider and the client id; /api/hub/oidc/login
  // answers the reply for a code the provider issued, once, whose verifier, nonce and redirect_uri
  // match what the provider saw, and 401 for anything else.
  void enable_sign_in(fake_identity_provider& provider, json::value login_reply,
                      std::string client_id = "tovane-desktop");

  // The route table and request log.
  loopback_server& server() { return *server_; }
  const loopback_server& server() const { return *server_; }

 private:
  test_certificate certificate_;
  std::unique_ptr<loopback_server> server_;
};

}  // namespace tovane::kit
