#include "hub/proxy/pinned_client_cache.hpp"

#include <algorithm>

namespace tovane::hub {

result<pinned_client> pinned_client_cache::get(const std::string& fingerprint) {
  std::lock_guard lock(mutex_);
  const auto found =
      std::find_if(clients_.begin(), clients_.end(), [&](const auto& entry) { return entry.first == fingerprint; });
  if (found != clients_.end()) {
    std::rotate(found, found + 1, clients_.end());
    return clients_.back().second;
  }
  auto client = build_pinned_client(fingerprint, std::nullopt);
  if (!client) return fail(client.error());
  if (clients_.size() >= capacity) clients_.erase(clients_.begin());
  clients_.emplace_back(fingerprint, *client);
  return std::move(*client);
}

}  // namespace tovane::hub
