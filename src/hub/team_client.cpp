/*
 * Turns the stored configuration into a team_target, and a target into a request. compute_target
 * loads the configuration, finds the active entry and takes its key through team_target_for;
 * team_request joins address and path, then leaves the credentials to add_device_headers.
 */
#include "hub/team_client.hpp"

#include <utility>

#include "config/config_file.hpp"
#include "hub/client_identity.hpp"
#include "hub/hub_keys.hpp"

namespace tovane::hub {

team_target team_target::at_address(std::string url, std::string cert_fp) {
  return {std::string(), std::move(url), std::move(cert_fp), std::nullopt, std::nullopt};
}

// The result points into config.servers, so it must not outlive that list. If an id occurs twice,
// the first entry wins.
const config::ServerEntry* active_entry(const config::AppConfig& config) {
  if (!config.active_server) return nullptr;
  for (const auto& entry : config.servers)
    if (entry.id == *config.active_server) return &entry;
  return nullptr;
}

team_target team_target_for(const config::ServerEntry& entry) {
  return {entry.name, entry.url, entry.cert_fp, hub_key_for(entry.id), entry.device_id};
}

result<team_target> compute_target() {
  const config::AppConfig cfg = config::load_config();
  // Tested before the lookup, so this machine's own membership gets this text whether or not an
  // entry has its id.
  if (!cfg.active_server || config::is_own_member_id(*cfg.active_server))
    return fail("Deze computer is zelf de server of is geen client van een server: er is niets om te delen.");
  const config::ServerEntry* entry = active_entry(cfg);
  if (entry == nullptr) return fail("De server is niet meer ingesteld.");
  team_target target = team_target_for(*entry);
  if (!target.key) return fail("Er is geen sleutel voor deze server.");
  return target;
}

void add_device_headers(net::http_request& request, const team_target& target, device_headers headers) {
  // key_only sets neither flag, so only the key is added. A target without a key still gets its
  // client header.
  const bool client_first = headers == device_headers::client_then_key;
  const bool client_last = headers == device_headers::key_then_client;
  if (client_first) insert_client_header(request, client_header_value(target.device_id));
  if (headers != device_headers::none && target.key) request.bearer(*target.key);
  if (client_last) insert_client_header(request, client_header_value(target.device_id));
}

net::http_request team_request(const pinned_client& client, const team_target& target, std::string method,
                               std::string_view path, device_headers headers) {
  std::string url;
  url.reserve(target.url.size() + path.size());
  url.append(target.url).append(path);
  net::http_request request = client.request(std::move(method), std::move(url));
  add_device_headers(request, target, headers);
  return request;
}

}  // namespace tovane::hub
