/*
 * Resolves the active server id into an entry and its device key, checking the configuration, then
 * the entry list, then the key file. The first step that fails decides the text.
 */
#include "hub/compute_target.hpp"

#include <algorithm>

#include "config/config_file.hpp"
#include "hub/hub_keys.hpp"

namespace tovane::hub {

result<compute_server> compute_target() {
  const config::AppConfig cfg = config::load_config();
  // An own id is refused even if an entry and a key exist for it.
  if (!cfg.active_server || config::is_own_member_id(*cfg.active_server))
    return fail("Deze computer is zelf de server of is geen client van een server: er is niets om te delen.");
  const std::string& id = *cfg.active_server;
  const auto it =
      std::find_if(cfg.servers.begin(), cfg.servers.end(), [&](const config::ServerEntry& e) { return e.id == id; });
  if (it == cfg.servers.end()) return fail("De server is niet meer ingesteld.");
  auto key = hub_key_for(id);
  if (!key) return fail("Er is geen sleutel voor deze server.");
  // The entry is copied because the iterator points into cfg, which ends with this call.
  return compute_server{*it, std::move(*key)};
}

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace tovane::hub
