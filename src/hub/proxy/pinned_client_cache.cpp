#include "hub/proxy/pinned_client_cache.hpp"

#include <algorithm>
#include <memory>

namespace tovane::hub {
namespace {

// The pinned client of a fingerprint with a TLS context per thread: the runtime's threads shake
// hands with the server at once, and one shared context would make them wait on each other.
result<pinned_client> build_proxy_client(const std::string& fingerprint) {
  auto client = build_pinned_client(fingerprint, std::nullopt);
  if (!client) return client;
  auto tls = std::make_shared<net::tls_config>(*client->tls);
  tls->context_per_thread = true;
  client->tls = std::move(tls);
  return client;
}

}  // namespace

result<pinned_client> pinned_client_cache::get(const std::string& fingerprint) {
  const auto clients = clients_.lock();
  const auto found =
      std::find_if(clients->begin(), clients->end(), [&](const auto& entry) { return entry.first == fingerprint; });
  if (found != clients->end()) {
    std::rotate(found, found + 1, clients->end());
    return clients->back().second;
  }
  auto client = build_proxy_client(fingerprint);
  if (!client) return fail(client.error());
  if (clients->size() >= capacity) clients->erase(clients->begin());
  clients->emplace_back(fingerprint, *client);
  return std::move(*client);
}

}  // namespace tovane::hub
