#include "hub/proxy/team_runtime.hpp"

#include <chrono>
#include <string>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include "base/log.hpp"
#include "config/config_file.hpp"
#include "engine/engine_runtime.hpp"
#include "engine/engine_urls.hpp"
#include "framework/app.hpp"
#include "hub/proxy/proxy_accept_loop.hpp"
#include "hub/team_client.hpp"
#include "net/cloexec_socket.hpp"

namespace tovane::hub {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Cancelled tasks end as soon as their strands run; the bound only matters for a runtime whose
// threads are all held elsewhere, or a name lookup in flight, which nothing cuts short.
constexpr std::chrono::seconds end_wait_limit{5};

// Cancels the tasks and waits until they have ended or the bound has passed; on a thread of the
// runtime, which the tasks may need in order to end, it only cancels them.
void end_tasks(framework::app& app, task_list& tasks) {
  tasks.cancel_all();
  if (app.on_runtime_thread()) return;
  const auto& clock = app.clock();
  tasks.wait_until_ended(clock.now() + clock.real(end_wait_limit));
}

// Publishes the proxy's address, or its absence, as the engine's route.
void publish_route(framework::app& app, const std::optional<std::string>& url) {
  if (auto* engine = app.try_state<engine::EngineRuntime>()) engine->set_route_override(url);
}

void stop_locked(framework::app& app, TeamRuntime& team) {
  const proxy_run stopped = team.exchange_run({});
  publish_route(app, std::nullopt);
  if (stopped.tasks) stopped.tasks->cancel_all();
  // From here on the monitor writes nothing, also where the wait below is skipped or ends first.
  if (stopped.state) stopped.state->stop_writes();
  if (stopped.tasks) end_tasks(app, *stopped.tasks);
}

// Stores a moved server's address in the entry with this id, when it still exists.
void save_moved_server_address(const std::string& id, const std::string& new_url) {
  bool found = false;
  auto saved = config::update_config_if([&](config::AppConfig& config) {
    for (auto& entry : config.servers) {
      if (entry.id != id) continue;
      entry.url = new_url;
      found = true;
      return true;
    }
    return false;
  });
  if (found && !saved) log_line("team: new server address not saved: " + saved.error());
}

// A listening socket on 127.0.0.1 at a port the system picks, or the log line's message.
result<tcp::acceptor> open_listener(asio::any_io_executor executor) {
  tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  const tcp::endpoint local(asio::ip::make_address_v4("127.0.0.1"), 0);
  ec = net::open_socket(acceptor, local.protocol());
  if (!ec) acceptor.bind(local, ec);
  if (!ec) acceptor.listen(128, ec);
  if (ec) return fail("kon de lokale proxy niet openen: " + ec.message());
  acceptor.non_blocking(true, ec);
  if (ec) return fail(ec.message());
  return acceptor;
}

}  // namespace

std::optional<std::string> team_proxy_url(framework::app& app) {
  const auto* team = app.try_state<TeamRuntime>();
  return team ? team->proxy_url() : std::nullopt;
}

void start_team_runtime(framework::app& app) {
  auto& team = app.state<TeamRuntime>();
  std::lock_guard run_lock(team.run_mutex_);
  stop_locked(app, team);

  const config::AppConfig config = config::load_config();
  const config::ServerEntry* active = active_entry(config);
  if (active == nullptr) return;
  const config::ServerEntry entry = *active;

  auto state = std::make_shared<ProxyState>(
      team_target_for(entry), engine::local_engine_url(app),
      [id = entry.id](const std::string& new_url) { save_moved_server_address(id, new_url); });

  auto strand = asio::make_strand(app.executor());
  auto listener = open_listener(strand);
  if (!listener) {
    log_line("team: " + listener.error());
    return;
  }
  boost::system::error_code ec;
  const auto bound = listener->local_endpoint(ec);
  if (ec) {
    log_line("team: " + ec.message());
    return;
  }

  auto tasks = std::make_shared<task_list>();
  tasks->spawn(
      strand,
      proxy_accept_loop(std::move(*listener), state, tasks, team.connections_.get(), app.executor(), app.clock()),
      "team proxy accept loop");
  const std::string url = "http://127.0.0.1:" + std::to_string(bound.port());
  team.exchange_run({url, std::move(state), std::move(tasks), entry.id});
  publish_route(app, url);
  log_line("team: proxy for " + entry.name + " on " + url);
}

void stop_team_proxy(framework::app& app) {
  auto& team = app.state<TeamRuntime>();
  std::lock_guard run_lock(team.run_mutex_);
  stop_locked(app, team);
}

void stop_team_proxy_unless_active(framework::app& app) {
  auto& team = app.state<TeamRuntime>();
  std::lock_guard run_lock(team.run_mutex_);
  // Read under the runtime's lock, as a start reads it: a join's start either ran already and its
  // run serves the active server, or it comes after this stop.
  const std::optional<std::string> active = config::load_config().active_server;
  const bool serves_active = [&] {
    const auto run = team.run_.lock();
    return run->url && run->server_id == active;
  }();
  if (!serves_active) stop_locked(app, team);
}

void close_team_proxy(framework::app& app) {
  auto& team = app.state<TeamRuntime>();
  std::lock_guard run_lock(team.run_mutex_);
  stop_locked(app, team);
  // A start after the close serves its connections in a new list.
  const auto connections = team.connections_.exchange(std::make_shared<task_list>());
  end_tasks(app, *connections);
}

}  // namespace tovane::hub
