#pragma once
// A fake Ollama daemon on 127.0.0.1 for tests: GET "/api/tags" and "/api/version" with scripted
// answers, delays and failures, over the kit's loopback server. Stops on destruction.

#include <string>

#include "net/loopback_server.hpp"

namespace tovane::kit {

class fake_ollama {
 public:
  // Listens on 127.0.0.1:port (0 picks a free port) and reports this version.
  explicit fake_ollama(std::string version = "0.6.0", unsigned short port = 0);

  // "http://127.0.0.1:PORT".
  std::string address() const { return server_.base_url(); }
  // Replaces the answer to "/api/tags" or "/api/version".
  void answer_tags(scripted_reply reply) { server_.route("GET", "/api/tags", std::move(reply)); }
  void answer_version(scripted_reply reply) { server_.route("GET", "/api/version", std::move(reply)); }
  // Requests received on one path.
  std::size_t requests_to(std::string_view path) const { return server_.requests_to(path).size(); }
  loopback_server& server() { return server_; }

 private:
  loopback_server server_;
};

}  // namespace tovane::kit
