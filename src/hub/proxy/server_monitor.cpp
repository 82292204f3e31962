/*
 * Runs a loop that pauses, probes the primary, turns the outcome into a failover state and now and
 * then asks for the announced backup. A cycle decides from one snapshot taken at its start, so its
 * inputs stay fixed across the awaits. The coroutines do the waiting and writing, while
 * decide_failover, backup_from_status and moved_address work on their arguments alone. Results
 * reach the shared state through write_while_running, and a cancelled request looks like a failed
 * one, so callers test stopped() before they act on a missing reply.
 */
#include "hub/proxy/server_monitor.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "hub/pin_verifier.hpp"
#include "hub/server_address.hpp"
#include "hub/team_client.hpp"
#include "json/member.hpp"
#include "json/reader.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"

namespace tovane::hub {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
// Replies read whole are capped; past it the reply counts as cut off.
constexpr std::size_t reply_cap = 16 * 1024 * 1024;

// The monitor's cancellation, as its task received it; read on the monitor's strand. Its
// cancellation ends the wait in progress, a pause or a request, and every later wait throws.
struct monitor_control {
  asio::cancellation_state cancel;
  bool stopped() const { return cancel.cancelled() != asio::cancellation_type::none; }
};

// A GET through the one client, cut off by the monitor's cancellation: the head, and with
// read_body the whole body within the cap. None on any failure.
asio::awaitable<std::optional<net::http_response>> monitor_get(monitor_control& control, net::http_request request,
                                                               bool read_body) {
  request.body_limit = reply_cap;
  auto exchange = co_await net::open_exchange(std::move(request), std::nullopt);
  std::optional<net::http_response> out;
  if (exchange) {
    out = std::move(exchange->head);
    // The body arrives in pieces: an error drops the whole response, head included, so a caller
    // gets no partial body, and an empty piece marks the regular end.
    while (read_body) {
      auto piece = co_await exchange->body->next();
      if (!piece) {
        out.reset();
        break;
      }
      if (!*piece) break;
      out->body.append(**piece);
    }
  }
  // The cancellation may arrive just as the exchange completes; the finished reply is then
  // discarded too.
  if (control.stopped()) co_return std::nullopt;
  co_return out;
}

// Any answer below 500 counts as healthy, so a 401 or 404 still shows a live server while a 503
// does not. A client that cannot be built counts as a failed probe.
asio::awaitable<bool> check_health(monitor_control& control, const Upstream& server, const tovane::clock& clock) {
  auto client = build_pinned_client(server.cert_fp, clock.real(4s));
  if (!client) co_return false;
  auto head =
      co_await monitor_get(control, team_request(*client, server, "GET", "/api/health", device_headers::none), false);
  co_return head && head->status < 500;
}

std::optional<json::value> parse_reply(std::string_view body) {
  auto parsed = json::parse_strict(body);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

// With a backup known, failed probes take the count from 0 to 1, 2 and 3, and the third sets
// on_backup. Without a backup the count runs on past 3 and the flag stays false. Once on the
// backup, further failures leave the state unchanged; one healthy probe resets both fields.
failover_state decide_failover(failover_state snapshot, bool backup_known, bool healthy) {
  if (healthy) return {0, false};
  if (snapshot.on_backup) return snapshot;
  const std::uint32_t failures = snapshot.failures + 1;
  return {failures, failures >= 3 && backup_known};
}

std::optional<Upstream> backup_from_status(std::string_view body, const Upstream& primary) {
  const auto reply = parse_reply(body);
  if (!reply) return std::nullopt;
  const json::value* backup = json::find_member(*reply, "backup");
  if (!backup || !backup->is_object()) return std::nullopt;
  const json::value* name = json::find_member(*backup, "name");
  const json::value* url = json::find_member(*backup, "url");
  const json::value* fp = json::find_member(*backup, "cert_fp");
  if (!name || !url || !fp || !name->is_string() || !url->is_string() || !fp->is_string()) return std::nullopt;
  auto address = validate_server_url(url->get<std::string>());
  auto fingerprint = normalize_fingerprint(fp->get<std::string>());
  if (!address || !fingerprint) return std::nullopt;
  // The key and device id come from the primary, since the status body is read only for the name,
  // address and fingerprint.
  return Upstream{name->get<std::string>(), std::move(*address), std::move(*fingerprint), primary.key,
                  primary.device_id};
}

std::optional<std::string> moved_address(std::string_view body, const Upstream& primary) {
  const auto own_fp = normalize_fingerprint(primary.cert_fp);
  const auto reply = parse_reply(body);
  // Two empty optionals compare equal, so without this exit a node with an invalid fingerprint
  // would match a primary whose own fingerprint is invalid.
  if (!own_fp || !reply) return std::nullopt;
  const json::value* nodes = json::find_member(*reply, "nodes");
  if (!nodes || !nodes->is_array()) return std::nullopt;
  // An address joined to an empty path is the address without its trailing slashes.
  const std::string current = net::join_url(primary.url, "");
  for (const auto& node : *nodes) {
    const json::value* hub = json::find_member(node, "hub");
    const json::value* host = json::find_member(node, "host");
    if (!hub || !hub->is_object() || !host || !host->is_string() || host->get<std::string>().empty()) continue;
    const json::value* fp = json::find_member(*hub, "cert_fp");
    const json::value* port = json::find_member(*hub, "port");
    if (!fp || !fp->is_string() || normalize_fingerprint(fp->get<std::string>()) != own_fp) continue;
    if (!port || !port->is_number_integer()) continue;
    // Read as 64 bits so that a port such as 70000 reaches the range check instead of wrapping to
    // a valid one.
    const auto number = port->get<std::int64_t>();
    if (number < 1 || number > 65535) continue;
    std::string host_part = host->get<std::string>();
    if (host_part.find(':') != std::string::npos && !host_part.starts_with("[")) host_part = "[" + host_part + "]";
    const std::string address = "https://" + host_part + ":" + std::to_string(number);
    // An address that the server-address check refuses or rewrites is not followed.
    auto checked = validate_server_url(address);
    if (!checked || *checked != address) continue;
    // The node at the known address is passed over, and the search goes on for the same
    // certificate elsewhere.
    if (net::join_url(address, "") == current) continue;
    return address;
  }
  return std::nullopt;
}

namespace {

// Follows a primary found at another address; answers whether it moved. No-op once cancelled.
asio::awaitable<bool> rediscover(monitor_control& control, ProxyState& state, const Upstream& primary,
                                 const tovane::clock& clock) {
  net::http_request discover;
  // Dereferenced unchecked: the caller must have seen that local_engine_url is set.
  discover.url = net::join_url(*state.local_engine_url, "/api/network/discover");
  discover.timeout = clock.real(15s);
  auto nodes = co_await monitor_get(control, std::move(discover), true);
  if (!nodes) co_return false;
  const auto address = moved_address(nodes->body, primary);
  if (!address) co_return false;
  Upstream moved = primary;
  moved.url = *address;
  // Discovery only reports a fingerprint, so the new address must first answer a probe through a
  // client built for the primary's own fingerprint.
  if (!co_await check_health(control, moved, clock) || control.stopped()) co_return false;
  co_return state.write_while_running([&] {
    log_line("team: " + primary.name + " moved to " + *address);
    if (state.on_address_change) state.on_address_change(*address);
    state.replace_primary(moved);
  });
}

// Reads the backup the primary announces and stores it, or forgets the backup.
asio::awaitable<void> learn_backup(monitor_control& control, ProxyState& state, const tovane::clock& clock) {
  // Read afresh instead of taken from the cycle's snapshot, because rediscover may have replaced
  // the primary earlier in the same cycle.
  const Upstream current = state.primary();
  std::optional<Upstream> backup;
  if (auto client = build_pinned_client(current.cert_fp, clock.real(6s))) {
    net::http_request status =
        team_request(*client, current, "GET", "/api/hub/status", device_headers::client_then_key);
    auto reply = co_await monitor_get(control, std::move(status), true);
    if (reply) backup = backup_from_status(reply->body, current);
  }
  // A cancelled request also leaves backup empty; without this exit that would be taken for a
  // primary without a backup.
  if (control.stopped()) co_return;
  state.write_while_running([&] { state.replace_backup(std::move(backup)); });
}

void write_decision(ProxyState& state, failover_state next) {
  state.write_while_running([&] {
    state.write_failover(next, [](bool on_backup) {
      log_line(on_backup ? "team: failing over to the backup server" : "team: returning to the primary server");
    });
  });
}

}  // namespace

asio::awaitable<void> monitor_team_server(std::shared_ptr<ProxyState> state, const tovane::clock& clock) {
  monitor_control control{co_await asio::this_coro::cancellation_state};
  asio::steady_timer pause(co_await asio::this_coro::executor);

  // misses is kept apart from the snapshot's failure count, which stands still while on the
  // backup; misses keeps rising, so the search for a moved primary goes on.
  std::uint32_t cycle = 0;
  std::uint32_t misses = 0;
  for (;;) {
    // The pause comes first, so the first probe runs one check_interval after the start.
    pause.expires_after(clock.real(state->check_interval));
    // as_tuple hands back the timer's error as a value, so a wait cut short reaches the stopped()
    // test instead of throwing.
    co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    if (control.stopped()) co_return;
    ++cycle;

    // A failure ends only its own cycle.
    try {
      const upstreams now = state->snapshot();
      const failover_state& snapshot = now.failover;
      const bool backup_known = now.backup.has_value();
      const Upstream& primary = now.primary;

      bool healthy = co_await check_health(control, primary, clock);
      if (healthy) {
        // Rediscovery is tried at misses 3, 6, 9 and so on. It runs before the failover decision,
        // so a primary found at a new address counts as healthy and no switch to the backup is
        // made.
        misses = 0;
      } else if (++misses % 3 == 0 && state->local_engine_url && !control.stopped()) {
        if (co_await rediscover(control, *state, primary, clock)) {
          healthy = true;
          misses = 0;
        }
      }
      if (control.stopped()) co_return;
      write_decision(*state, decide_failover(snapshot, backup_known, healthy));
      // The backup is asked for in cycles 1, 7, 13 and so on. If the primary is unhealthy or the
      // snapshot was on the backup in such a cycle, the next chance comes six cycles later.
      if (cycle % 6 == 1 && !snapshot.on_backup && healthy) co_await learn_backup(control, *state, clock);
    } catch (const std::exception& e) {
      // A wait that its cancellation cut off ends the monitor, silently.
      if (control.stopped()) co_return;
      state->write_while_running([&] { log_failed_round("team server monitor", e); });
    }
  }
}

}  // namespace tovane::hub
