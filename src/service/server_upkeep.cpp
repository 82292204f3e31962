/*
 * Decides whether the server on this machine must be restarted, and restarts it.
 * keep_server_current needs the marker file, an own configuration entry, a client pinned to that
 * entry's fingerprint and some reply to a health request; when one of these is lacking it ends
 * with false and restarts nothing. A different or unreadable version leads straight to the
 * restart. An equal version goes on to server_build_outdated, which sends a health request of its
 * own, compares build records and falls back on file time against start time.
 */
#include "service/server_upkeep.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>

#include "base/app_identity.hpp"
#include "base/debug_text.hpp"
#include "base/log.hpp"
#include "config/config_file.hpp"
#include "engine/build_identity.hpp"
#include "engine/bundled_engine.hpp"
#include "json/member.hpp"
#include "json/reader.hpp"
#include "net/http_client.hpp"
#include "platform/tool_lookup.hpp"
#include "service/hidden_runner.hpp"
#include "service/server_data_dir.hpp"

namespace tovane::service {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds health_timeout{4};
// A build newer than the server's start by at most this much is the build it started with.
constexpr std::int64_t start_slack_ns = 5'000'000'000;
// Must stay the name under which task_command_line registers the task, or the fallback restart
// reaches nothing.
constexpr const char* server_task = "TovaneServer";

// A health request's outcome: whether any reply came, and its body when that is whole JSON.
struct health_answer {
  // Kept apart from body because a reply with broken JSON still proves that a server is there:
  // answered is then true and body empty.
  bool answered = false;
  std::optional<json::value> body;
};

boost::asio::awaitable<health_answer> ask_health(framework::app& app, const hub::pinned_client& client,
                                                 const hub::team_target& server) {
  auto reply = co_await net::fetch_reply(
      app.executor(), hub::team_request(client, server, "GET", "/api/health", hub::device_headers::none));
  health_answer answer;
  answer.answered = reply.has_value();
  if (!reply || reply->body_error) co_return answer;
  if (auto parsed = json::parse_strict(reply->response.body)) answer.body = std::move(*parsed);
  co_return answer;
}

std::optional<std::string> reported_version(const std::optional<json::value>& body) {
  if (!body) return std::nullopt;
  return json::string_member(*body, "version");
}

}  // namespace

std::string restart_line(const std::optional<std::string>& reported) {
  const auto shown = reported ? std::optional<std::string_view>(*reported) : std::nullopt;
  return "server runs " + debug_optional(shown) + ", app is " + std::string(app_version) +
         " \xE2\x80\x94 restarting the server";
}

// With started_at 1000 the ticks are 10^10 and the threshold is 1,005,000,000,000 ns, so a file
// modified at second 1004 gives false and one at second 1006 gives true.
bool modified_after_start(fs::file_time_type modified, const json::value* started_at) {
  if (started_at == nullptr || !started_at->is_number()) return true;
  double seconds = started_at->get<double>();
  // Written as a negation so that NaN, which fails every comparison, also becomes 0.
  if (!(seconds > 0)) seconds = 0;
  // Start times are kept to the 100 ns tick; one whose threshold leaves the clock's range lies
  // after any file time, so that server counts as current.
  constexpr double max_ticks =
      static_cast<double>(std::numeric_limits<std::int64_t>::max() / 100 - start_slack_ns / 100);
  const double ticks = std::floor(seconds * 1e7);
  // Below max_ticks, multiplying by 100 and adding the slack cannot overflow 64 bits. The negated
  // test also stops infinity before the cast.
  if (!(ticks < max_ticks)) return false;
  const std::int64_t threshold_ns = static_cast<std::int64_t>(ticks) * 100 + start_slack_ns;
  const auto modified_sys = std::chrono::file_clock::to_sys(modified);
  const auto modified_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(modified_sys.time_since_epoch()).count();
  return modified_ns > threshold_ns;
}

boost::asio::awaitable<bool> server_build_outdated(framework::app& app, const hub::pinned_client& client,
                                                   const hub::team_target& server,
                                                   const std::optional<fs::path>& resource_dir) {
  const auto program = resource_dir ? engine::find_bundled_engine_in(*resource_dir) : std::nullopt;
  if (!program) co_return false;
  const auto answer = co_await ask_health(app, client, server);
  // Here an unreadable reply counts as current, whereas keep_server_current restarts on an
  // unreadable version.
  if (!answer.body) co_return false;
  const json::value& reply = *answer.body;
  // The build record beside the program decides when it can be read and the comparison gives a
  // verdict; otherwise the file times below do.
  if (const auto build = engine::read_build_info_file(program->parent_path() / "_internal" / "build_info.json")) {
    if (const auto differs = engine::engine_build_differs(*build, reply)) co_return *differs;
  }
  std::error_code ec;
  const auto modified = fs::last_write_time(*program, ec);
  if (ec) co_return false;
  co_return modified_after_start(modified, json::find_member(reply, "started_at"));
}

boost::asio::awaitable<bool> keep_server_current(framework::app& app, upkeep_places places) {
  std::error_code ec;
  // Without the marker the configuration is not even read and no request is sent.
  const auto marker = fs::status(places.server_data / "runtime.local.yaml", ec);
  if (ec || !fs::exists(marker)) co_return false;

  const auto config = config::load_config();
  const auto* own = config::first_own_entry(config.servers);
  if (own == nullptr) co_return false;

  auto client = hub::build_pinned_client(own->cert_fp, app.clock().real(health_timeout));
  if (!client) co_return false;
  const auto server = hub::team_target::at_address(own->url, own->cert_fp);

  const auto health = co_await ask_health(app, *client, server);
  // A server that gives no reply is left alone; the scheduled task is not started for it.
  if (!health.answered) co_return false;
  const auto version = reported_version(health.body);
  // An empty optional never equals a string, so a reply without a version skips the build check
  // and goes on to the restart.
  if (version == std::string(app_version)) {
    if (!co_await server_build_outdated(app, *client, server, places.resource_dir)) co_return false;
  }

  log_line(restart_line(version));
  auto restart = co_await net::fetch_reply(
      app.executor(),
      hub::team_request(*client, server, "POST", "/api/admin/engine/restart", hub::device_headers::none));
  // The task is used only when the endpoint gave no reply or a status other than success. End
  // comes before Run so that the old instance is told to stop before a new one is asked for. Both
  // results are dropped, so the returned true means attempted, not completed.
  if (!restart || !net::is_success(restart->response.status)) {
    hidden_command end{"schtasks", {"/End", "/TN", server_task}};
    hidden_command run{"schtasks", {"/Run", "/TN", server_task}};
    (void)co_await run_hidden(app, std::move(end));
    (void)co_await run_hidden(app, std::move(run));
  }
  co_return true;
}

boost::asio::awaitable<bool> keep_local_server_current(framework::app& app) {
  // Named, not a temporary: g++ 12 destroys temporaries of a co_await expression twice.
  upkeep_places places{server_data_dir(), platform::executable_dir()};
  co_return co_await keep_server_current(app, std::move(places));
}

}  // namespace tovane::service
