/*
 * Keeps the upstreams and the stopped flag behind two separate locks. The getters and setters hold
 * the first for a single read or write, so two calls in a row may see different moments.
 * write_while_running holds the second for its whole callback.
 */
#include "hub/proxy/proxy_state.hpp"

#include <utility>

namespace tovane::hub {

// A run starts with no backup and no failures counted, so its first requests go to the primary.
ProxyState::ProxyState(Upstream primary, std::optional<std::string> local_engine_url, address_change on_address_change,
                       std::chrono::seconds check_interval)
    : local_engine_url(std::move(local_engine_url)), on_address_change(std::move(on_address_change)),
      check_interval(check_interval), upstreams_(upstreams{std::move(primary), std::nullopt, {}}) {}

Upstream ProxyState::primary() const { return upstreams_.lock()->primary; }

void ProxyState::replace_primary(Upstream moved) { upstreams_.lock()->primary = std::move(moved); }

std::optional<Upstream> ProxyState::backup() const { return upstreams_.lock()->backup; }

void ProxyState::replace_backup(std::optional<Upstream> backup) { upstreams_.lock()->backup = std::move(backup); }

failover_state ProxyState::failover() const { return upstreams_.lock()->failover; }

void ProxyState::write_failover(failover_state next, const std::function<void(bool on_backup)>& on_switch) {
  auto now = upstreams_.lock();
  // Comes before the store, so a throwing on_switch leaves the old state. Going from 1 failure to
  // 2 with the same flag calls nothing.
  if (next.on_backup != now->failover.on_backup && on_switch) on_switch(next.on_backup);
  now->failover = next;
}

bool ProxyState::write_while_running(const std::function<void()>& write) {
  const auto stopped = stopped_.lock();
  if (*stopped) return false;
  write();
  return true;
}

void ProxyState::stop_writes() { stopped_.set(true); }

}  // namespace tovane::hub
