#include "hub/proxy/proxy_state.hpp"

#include <utility>

namespace tovane::hub {

ProxyState::ProxyState(Upstream primary, std::optional<std::string> local_engine_url, address_change on_address_change,
                       std::chrono::seconds check_interval)
    : local_engine_url(std::move(local_engine_url)), on_address_change(std::move(on_address_change)),
      check_interval(check_interval), primary_(std::move(primary)) {}

Upstream ProxyState::primary() const {
  std::lock_guard lock(primary_mutex_);
  return primary_;
}

void ProxyState::replace_primary(Upstream moved) {
  std::lock_guard lock(primary_mutex_);
  primary_ = std::move(moved);
}

std::optional<Upstream> ProxyState::backup() const {
  std::lock_guard lock(backup_mutex_);
  return backup_;
}

void ProxyState::replace_backup(std::optional<Upstream> backup) {
  std::lock_guard lock(backup_mutex_);
  backup_ = std::move(backup);
}

failover_state ProxyState::failover() const {
  std::lock_guard lock(failover_mutex_);
  return failover_;
}

void ProxyState::write_failover(failover_state next, const std::function<void(bool on_backup)>& on_switch) {
  std::lock_guard lock(failover_mutex_);
  if (next.on_backup != failover_.on_backup && on_switch) on_switch(next.on_backup);
  failover_ = next;
}

}  // namespace tovane::hub
