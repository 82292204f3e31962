#pragma once
// The team server monitor of one proxy run: every check_interval it probes the primary, fails over
// to the learned backup after three failed probes in a row and back at the first good one, follows
// a primary that moved (found through the local engine's discovery), and learns the backup that the
// primary announces. It ends only when its task is cancelled.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "hub/proxy/proxy_state.hpp"

namespace tovane::hub {

// The cycle loop; every wait goes through the clock. Runs on a strand of its own. Once its task is
// cancelled (terminal cancellation of its coroutine) no cycle begins, a request in flight is
// abandoned, nothing more is logged, written or saved, and the task ends. Each write (a log line,
// the state, the saved address) goes through state's write_while_running, so none comes after its
// run's stop_writes has returned, even while the cancellation has not reached the task yet.
boost::asio::awaitable<void> monitor_team_server(std::shared_ptr<ProxyState> state, const tovane::clock& clock);

// The backup a "/api/hub/status" body names, with the primary's key and device id; none when the
// body does not name a valid one.
std::optional<Upstream> backup_from_status(std::string_view body, const Upstream& primary);

// The first address in a "/api/network/discover" body of a node serving the primary's certificate
// elsewhere than its current url; none when there is none.
std::optional<std::string> moved_address(std::string_view body, const Upstream& primary);

// The failover state a cycle writes, from its snapshot and whether the primary counted as healthy.
failover_state decide_failover(failover_state snapshot, bool backup_known, bool healthy);

}  // namespace tovane::hub
