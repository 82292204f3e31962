#include "net/fake_team_server.hpp"

namespace tovane::kit {

fake_team_server::fake_team_server(team_server_options options)
    : certificate_(options.certificate ? std::move(*options.certificate) : test_certificate::self_signed()) {
  server_options server;
  server.certificate = &certificate_;
  server.tls12_only = options.tls12_only;
  server.port = options.port;
  server_ = std::make_unique<loopback_server>(server);
  server_->route("GET", "/api/health", scripted_reply::json(200, {{"status", "ok"}}));
}

}  // namespace tovane::kit
