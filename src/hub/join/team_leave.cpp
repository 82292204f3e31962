#include "hub/join/team_leave.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "config/config_file.hpp"
#include "framework/thread_calls.hpp"
#include "hub/hub_keys.hpp"
#include "hub/proxy/team_runtime.hpp"

namespace tovane::hub {

result<void> leave_team(framework::app& app) {
  const config::AppConfig before = config::load_config();
  if (before.read_failure.text) return fail(*before.read_failure.text);
  const std::optional<std::string> left = before.active_server;

  if (left) {
    auto keys = update_hub_keys([&](hub_key_map& map) { map.erase(*left); });
    if (!keys) return fail(std::move(keys).error());
  }

  auto saved = config::update_config([&](config::AppConfig& cfg) {
    if (!left) return;
    // A server that became active since the leave began stays active.
    if (cfg.active_server == left) cfg.active_server.reset();
    if (config::is_own_member_id(*left)) cfg.own_member_off = true;
    std::erase_if(cfg.servers, [&](const config::ServerEntry& e) { return e.id == *left && !e.own; });
  });
  if (!saved) return fail(std::move(saved).error());

  // The left server's run ends, and so does any run of a server that is no longer active; a run
  // that a join or a start made meanwhile for the server now active stays.
  stop_team_proxy_unless_active(app);
  return ok();
}

boost::asio::awaitable<framework::command_result> team_leave(framework::app& app) {
  auto leave = [&app] { return leave_team(app); };
  co_return framework::null_or_error(co_await framework::on_blocking_pool(app, leave));
}

}  // namespace tovane::hub
