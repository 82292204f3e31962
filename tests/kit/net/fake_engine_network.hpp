#pragma once
// The local engine's network endpoints as a loopback server: status, discover, enable, sharing and
// trust, answered from a small state that the requests change. Trust bodies are recorded. Tests
// replace any route through server() to script faults.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "net/loopback_server.hpp"

namespace tovane::kit {

struct engine_network_state {
  bool enabled = false;
  bool running = false;
  bool share_models = false;
  json::value node_id = "node-1";
  // Why the network did not start; while set, enabling leaves it stopped.
  std::optional<std::string> bind_error;
};

class fake_engine_network {
 public:
  explicit fake_engine_network(engine_network_state initial = {});

  // "http://127.0.0.1:PORT".
  std::string url() const { return server_.base_url(); }
  loopback_server& server() { return server_; }

  engine_network_state state() const;
  void set_state(engine_network_state next);
  // The bodies of POST /api/network/trust, parsed, in order.
  std::vector<json::value> trust_bodies() const;
  // The status object as GET /api/network/status answers it now.
  json::value status() const;

 private:
  mutable std::mutex mutex_;
  engine_network_state state_;
  std::vector<json::value> trust_;
  loopback_server server_;
};

}  // namespace tovane::kit
