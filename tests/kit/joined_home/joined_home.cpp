/*
 * Builds a joined home from one joined_server, whose entry() supplies the same id to the
 * configuration and the key map, so the active server and its device key match.
 */
#include "joined_home/joined_home.hpp"

#include "config/config_file.hpp"
#include "hub/hub_keys.hpp"

namespace tovane::kit {

config::ServerEntry joined_server::entry() const {
  return {id.empty() ? cert_fp.substr(0, 12) : id, name, url, cert_fp, false, device_id, role};
}

result<void> join_home(const joined_server& server, config::AppConfig base) {
  const auto entry = server.entry();
  base.servers = {entry};
  base.active_server = entry.id;
  // The key is not written when the configuration could not be saved.
  if (auto saved = config::save_config(base); !saved) return saved;
  return store_device_key(server);
}

result<void> store_device_key(const joined_server& server) {
  hub::hub_key_map keys;
  if (server.key) keys[server.entry().id] = *server.key;
  return hub::save_hub_keys(keys);
}

json::value joined_config(const joined_server& server) {
  const auto entry = server.entry();
  return {{"servers", json::value::array({config::to_json(entry)})}, {"active_server", entry.id}};
}

}  // namespace tovane::kit
