/*
 * Imitates the engine's network endpoints over one state shared by the route handlers and the
 * test's own calls. Requests change that state, the status route reports it, and trust requests
 * are collected separately. One mutex guards both the state and the collected bodies, and
 * accessors return copies.
 */
#include "net/fake_engine_network.hpp"

#include "json/reader.hpp"

namespace tovane::kit {

fake_engine_network::fake_engine_network(engine_network_state initial) : state_(std::move(initial)) {
  // The handler takes no lock because status() locks the mutex itself, and a std::mutex must not
  // be locked twice by one thread.
  server_.route("GET", "/api/network/status",
                [this](const logged_request&) { return scripted_reply::json(200, status()); });
  server_.route("GET", "/api/network/discover", scripted_reply::json(200, {{"nodes", json::value::array()}}));
  server_.route("POST", "/api/network/enable", [this](const logged_request&) {
    std::lock_guard lock(mutex_);
    state_.enabled = true;
    // With a bind error set, the request still answers ok and status then shows enabled true,
    // running false and the error.
    state_.running = !state_.bind_error.has_value();
    return scripted_reply::json(200, {{"ok", true}});
  });
  server_.route("PUT", "/api/network/sharing", [this](const logged_request& r) {
    auto body = json::parse_strict(r.body);
    // The checks run in this order so that the member is looked up only in an object and read only
    // as a boolean.
    if (!body || !body->is_object() || !body->contains("enabled") || !(*body)["enabled"].is_boolean())
      return scripted_reply::json(400, {{"error", "enabled missing"}});
    std::lock_guard lock(mutex_);
    state_.share_models = (*body)["enabled"].get<bool>();
    return scripted_reply::json(200, {{"share_models", state_.share_models}});
  });
  server_.route("POST", "/api/network/trust", [this](const logged_request& r) {
    auto body = json::parse_strict(r.body);
    std::lock_guard lock(mutex_);
    // A body that does not parse is kept as a JSON string of its raw text, so each request leaves
    // one record.
    trust_.push_back(body ? *body : json::value(r.body));
    return scripted_reply::json(200, {{"trusted", true}});
  });
}

engine_network_state fake_engine_network::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void fake_engine_network::set_state(engine_network_state next) {
  std::lock_guard lock(mutex_);
  state_ = std::move(next);
}

std::vector<json::value> fake_engine_network::trust_bodies() const {
  std::lock_guard lock(mutex_);
  return trust_;
}

json::value fake_engine_network::status() const {
  std::lock_guard lock(mutex_);
  json::value s = json::value::object();
  s["node_id"] = state_.node_id;
  s["enabled"] = state_.enabled;
  s["running"] = state_.running;
  s["share_models"] = state_.share_models;
  // Without an error the member is present as null, not left out.
  s["bind_error"] = state_.bind_error ? json::value(*state_.bind_error) : json::value(nullptr);
  s["name"] = "werkplek-1";
  s["pubkey_hex"] = "a1b2c3";
  s["cert_fp"] = std::string(64, '9');
  s["cert_expires_at"] = "2027-06-01T00:00:00Z";
  s["port"] = 7946;
  s["platform"] = {{"os", "windows"}, {"arch", "x86_64"}};
  return s;
}

}  // namespace tovane::kit
