/*
 * Builds the reply from two separate reads, the config file for the server entries and TeamRuntime
 * for the running proxy.
 */
#include "hub/proxy/team_status.hpp"

#include "config/config_file.hpp"
#include "hub/team_client.hpp"
#include "hub/proxy/team_runtime.hpp"

namespace tovane::hub {

json::value team_status(framework::app& app) {
  const config::AppConfig cfg = config::load_config();
  const config::ServerEntry* active = active_entry(cfg);
  const config::ServerEntry* own = config::first_own_entry(cfg.servers);

  std::optional<std::string> proxy_url;
  bool on_backup = false;
  // Without a registered TeamRuntime the defaults stand: a null proxy_url and on_backup false.
  if (const auto* team = app.try_state<TeamRuntime>()) {
    proxy_url = team->proxy_url();
    on_backup = team->on_backup();
  }

  json::value reply = json::value::object();
  // The mode follows the config alone, so it can be "team" while proxy_url is null.
  reply["mode"] = active != nullptr ? "team" : "local";
  reply["server"] = active != nullptr ? config::to_json(*active) : json::value(nullptr);
  reply["own"] = own != nullptr ? config::to_json(*own) : json::value(nullptr);
  reply["proxy_url"] = proxy_url ? json::value(*proxy_url) : json::value(nullptr);
  reply["on_backup"] = on_backup;
  return reply;
}

}  // namespace tovane::hub
