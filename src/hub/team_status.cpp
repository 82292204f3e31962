/*
 * Reports the team state as one JSON object, joining the configuration, loaded anew on each call,
 * with what TeamRuntime holds at that moment.
 */
#include "hub/team_status.hpp"

#include <algorithm>

#include "config/config_file.hpp"
#include "hub/team_runtime.hpp"

namespace tovane::hub {

json::value team_status(framework::app& app) {
  const config::AppConfig cfg = config::load_config();
  const auto& servers = cfg.servers;
  // end() stands for no active server, whether no id is set or no entry has it; both give mode
  // "local" and a null server.
  auto active = servers.end();
  if (cfg.active_server)
    active = std::find_if(servers.begin(), servers.end(),
                          [&](const config::ServerEntry& e) { return e.id == *cfg.active_server; });
  // Independent of the active server, so one entry can appear under both "server" and "own".
  const auto own = std::find_if(servers.begin(), servers.end(), [](const config::ServerEntry& e) { return e.own; });

  std::optional<std::string> proxy_url;
  bool on_backup = false;
  // Without a registered TeamRuntime the defaults stand: a null URL and false.
  if (const auto* team = app.try_state<TeamRuntime>()) {
    proxy_url = team->proxy_url();
    on_backup = team->on_backup();
  }

  json::value reply = json::value::object();
  reply["mode"] = active != servers.end() ? "team" : "local";
  reply["server"] = active != servers.end() ? config::to_json(*active) : json::value(nullptr);
  reply["own"] = own != servers.end() ? config::to_json(*own) : json::value(nullptr);
  reply["proxy_url"] = proxy_url ? json::value(*proxy_url) : json::value(nullptr);
  reply["on_backup"] = on_backup;
  return reply;
}

}  // namespace tovane::hub
