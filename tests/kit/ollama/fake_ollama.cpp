/*
 * Starts a loopback server that answers as an Ollama daemon with an empty model list and the given
 * version until a test replaces those answers.
 */
#include "ollama/fake_ollama.hpp"

namespace tovane::kit {

namespace {

server_options on_port(unsigned short port) {
  server_options options;
  options.port = port;
  return options;
}

}  // namespace

fake_ollama::fake_ollama(std::string version, unsigned short port) : server_(on_port(port)) {
  answer_tags(scripted_reply::json(200, json::value{{"models", json::value::array()}}));
  answer_version(scripted_reply::json(200, json::value{{"version", std::move(version)}}));
}

}  // namespace tovane::kit
