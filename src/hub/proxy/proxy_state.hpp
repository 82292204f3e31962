#pragma once
// The state that one run of the team proxy shares with its server monitor: the primary and backup
// servers with the failover state, kept together under one lock, the run's fixed settings, and
// whether the run has stopped, which every write of the monitor checks under a lock of its own. Any
// thread; the values' lock is held only to copy or replace values and to log a failover switch.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/guarded.hpp"
#include "hub/proxy/pinned_client_cache.hpp"
#include "hub/team_client.hpp"

namespace tovane::hub {

// One team server as the proxy and the monitor address it. A plain value.
using Upstream = team_target;

// How many health checks of the primary failed in a row, and whether requests go to the backup.
struct failover_state {
  std::uint32_t failures = 0;
  bool on_backup = false;

  friend bool operator==(const failover_state&, const failover_state&) = default;
};

// The values that choosing an upstream reads, taken from one moment. A plain value.
struct upstreams {
  Upstream primary;
  std::optional<Upstream> backup;
  failover_state failover;
};

class ProxyState {
 public:
  using address_change = std::function<void(const std::string& new_url)>;

  ProxyState(Upstream primary, std::optional<std::string> local_engine_url, address_change on_address_change,
             std::chrono::seconds check_interval = std::chrono::seconds(10));

  // Settings fixed at construction: where the monitor asks the local engine for the network's
  // nodes, what it calls when the primary has moved (from any thread), and its pause between cycles.
  const std::optional<std::string> local_engine_url;
  const address_change on_address_change;
  const std::chrono::seconds check_interval;

  // The run's pinned clients, one per server certificate, shared by all its requests.
  pinned_client_cache pinned_clients;

  // The primary, backup and failover state copied together, so that they agree with each other.
  upstreams snapshot() const { return upstreams_.get(); }

  // A copy of the primary, taken under the lock.
  Upstream primary() const;
  void replace_primary(Upstream moved);

  std::optional<Upstream> backup() const;
  void replace_backup(std::optional<Upstream> backup);

  failover_state failover() const;
  // Stores the new state; when on_backup changes, calls on_switch with the new flag while the
  // lock is held, so switch lines come out in the order of the writes.
  void write_failover(failover_state next, const std::function<void(bool on_backup)>& on_switch);

  // Runs write unless the run has stopped, holding the lock that stop_writes takes, and answers
  // whether it ran: a write ends before stop_writes returns or never begins. The monitor makes its
  // writes (these values, config.json, its log lines) through it; write must not stop the run. Any
  // thread; waits while another write runs.
  bool write_while_running(const std::function<void()>& write);
  // Marks the run stopped once a write in progress has ended; every later write is refused. The
  // run's stop calls it. Any thread; never fails.
  void stop_writes();

 private:
  guarded<upstreams> upstreams_;
  // Whether the run has stopped; its lock is held across each write of the monitor.
  guarded<bool> stopped_;
};

}  // namespace tovane::hub
